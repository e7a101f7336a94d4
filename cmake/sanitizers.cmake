# Sanitized builds (VEXACTL_ASAN, VEXACTL_UBSAN, VEXACTL_TSAN, and VEXACTL_FUZZ, which brings
# address and undefined-behaviour sanitizers of its own): every program gets the same
# built-in sanitizer settings, so the programs the end-to-end tests start report exactly as
# the test binary does (see sanitizer_defaults.cpp).
if(VEXACTL_ASAN OR VEXACTL_UBSAN OR VEXACTL_TSAN OR VEXACTL_FUZZ)
  foreach(_target vexactl vexa-local vexactl-docgen vexactl_tests vexactl_bench)
    if(TARGET ${_target})
      target_sources(${_target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
    endif()
  endforeach()
endif()

# The thread-sanitized build only runs the tests of the parts that use threads; building just
# their files (and the shared test support) roughly halves its cost. Paths relative to the
# source directory, ";"-separated; empty builds every test.
set(VEXACTL_TEST_SUBSET "" CACHE STRING "Build only these test files into vexactl_tests")
if(VEXACTL_TEST_SUBSET AND TARGET vexactl_tests)
  get_target_property(_sources vexactl_tests SOURCES)
  set(_kept "")
  foreach(_source IN LISTS _sources)
    file(RELATIVE_PATH _relative ${CMAKE_CURRENT_SOURCE_DIR} ${_source})
    if(_relative IN_LIST VEXACTL_TEST_SUBSET OR _relative MATCHES "^tests/support/"
       OR NOT _relative MATCHES "^tests/")
      list(APPEND _kept ${_source})
    endif()
  endforeach()
  foreach(_wanted IN LISTS VEXACTL_TEST_SUBSET)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_wanted})
      message(FATAL_ERROR "VEXACTL_TEST_SUBSET: no test file ${_wanted}")
    endif()
  endforeach()
  set_target_properties(vexactl_tests PROPERTIES SOURCES "${_kept}")
endif()
