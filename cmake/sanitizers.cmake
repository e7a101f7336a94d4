# Sanitized builds (VEXACTL_ASAN, VEXACTL_UBSAN, VEXACTL_TSAN, and VEXACTL_FUZZ, which brings
# address and undefined-behaviour sanitizers of its own): every program gets the same
# built-in sanitizer settings, so the programs the end-to-end tests start report exactly as
# the test binary does (see sanitizer_defaults.cpp).
if(VEXACTL_ASAN OR VEXACTL_UBSAN OR VEXACTL_TSAN OR VEXACTL_FUZZ)
  foreach(_target vexactl vexa-local vexactl-docgen vexactl_tests
          vexactl_threaded_tests vexactl_bench)
    if(TARGET ${_target})
      target_sources(${_target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
    endif()
  endforeach()
endif()

