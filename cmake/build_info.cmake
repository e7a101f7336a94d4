# Writes the build stamp (commit and time) for the program, run by the build when the commit
# may have moved (a file of git's that it read changed: DEPFILE lists them) or when the
# program's own inputs (INPUTS, a "|"-separated list) were rebuilt. The file is rewritten only
# when its text changes, and the time only moves when the commit did or an input is newer than
# the stamp, so a build with nothing to do relinks nothing. A source tree without git says
# "unknown".
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE VEXACTL_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE _git_result)
if(NOT _git_result EQUAL 0 OR NOT VEXACTL_COMMIT)
  set(VEXACTL_COMMIT "unknown")
endif()

# The files of git's that name the commit: HEAD, its log, the branch's own file and the packed
# references, those of them that exist (a file listed but missing would make every build
# stamp again; one that goes missing later, as a branch file packed away, stamps once more and
# drops out of the list).
set(_git_files "")
if(NOT VEXACTL_COMMIT STREQUAL "unknown")
  execute_process(COMMAND git rev-parse --git-path HEAD --git-path logs/HEAD
                          --git-path packed-refs --symbolic-full-name HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE _git_out
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" _git_out "${_git_out}")
  list(POP_BACK _git_out _ref)
  if(_ref MATCHES "^refs/")
    execute_process(COMMAND git rev-parse --git-path ${_ref} WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE _ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    list(APPEND _git_out ${_ref_file})
  endif()
  foreach(_file IN LISTS _git_out)
    get_filename_component(_file "${_file}" ABSOLUTE BASE_DIR ${SOURCE_DIR})
    if(EXISTS "${_file}" AND NOT IS_DIRECTORY "${_file}")
      string(REPLACE " " "\\ " _file "${_file}")
      string(APPEND _git_files " ${_file}")
    endif()
  endforeach()
endif()
file(WRITE ${DEPFILE} "${OUTPUT}:${_git_files}\n")

# The time of the stamp already written stays while it names this commit and no input of the
# program is newer than it.
set(_keep FALSE)
if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} _old_commit REGEX "buildCommit")
  if(_old_commit MATCHES "\"${VEXACTL_COMMIT}\"")
    set(_keep TRUE)
    string(REPLACE "|" ";" _inputs "${INPUTS}")
    foreach(_input IN LISTS _inputs)
      if(NOT EXISTS ${_input} OR ${_input} IS_NEWER_THAN ${OUTPUT})
        set(_keep FALSE)
      endif()
    endforeach()
  endif()
endif()
if(_keep)
  return()
endif()
string(TIMESTAMP VEXACTL_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
# configure_file leaves a file whose text is unchanged untouched.
configure_file(${SOURCE_DIR}/cmake/build_info.cpp.in ${OUTPUT} @ONLY)
