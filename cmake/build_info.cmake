# Writes the build stamp (commit and time) for the program. Runs on every build, so a rebuild
# after a new commit shows that commit; a source tree without git says "unknown".
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE VEXACTL_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE _git_result)
if(NOT _git_result EQUAL 0 OR NOT VEXACTL_COMMIT)
  set(VEXACTL_COMMIT "unknown")
endif()
string(TIMESTAMP VEXACTL_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${SOURCE_DIR}/cmake/build_info.cpp.in ${OUTPUT} @ONLY)
