# Precompiled headers: the third-party and standard headers most files include, parsed once per
# target instead of once in every file (parsing is half of what most files cost to compile).
# Only headers that are not ours go in, so that editing one of ours rebuilds what includes it
# and nothing more. A precompiled header is seen by every file of its target, which hides a
# missing #include: -DVEXACTL_PCH=OFF builds without them, as clang-tidy reads the sources
# (scripts/test-sanitizers) and the Windows build is made. Off there by default: GCC 12 with
# mingw-w64's library inlines differently when the headers come first and reports overflows
# inside <string> that are not in our code (as cmake/windows.cmake describes).
if(WIN32)
  set(_pch_default OFF)
else()
  set(_pch_default ON)
endif()
option(VEXACTL_PCH "Precompile the heavy third-party and standard headers" ${_pch_default})

if(VEXACTL_PCH)
  set(_std_headers <algorithm> <any> <chrono> <cstdint> <expected> <filesystem> <functional>
      <map> <memory> <mutex> <optional> <sstream> <string> <string_view> <thread> <utility>
      <vector>)
  # The program's library: {fmt} is in nearly every file through error.h, nlohmann/json in a
  # third of them.
  target_precompile_headers(vexactl_core PRIVATE <fmt/format.h> <nlohmann/json.hpp>
    ${_std_headers})
  # The stand-in: every file serves HTTP and speaks JSON.
  target_precompile_headers(vexa_local_lib PRIVATE <httplib.h> <nlohmann/json.hpp> <regex>
    ${_std_headers})
  # The tests: one header for both binaries and their support, which are compiled alike.
  if(TARGET vexactl_test_support)
    target_precompile_headers(vexactl_test_support PRIVATE <gtest/gtest.h> <fmt/format.h>
      <nlohmann/json.hpp> <httplib.h> <regex> ${_std_headers})
    target_precompile_headers(vexactl_tests REUSE_FROM vexactl_test_support)
    target_precompile_headers(vexactl_threaded_tests REUSE_FROM vexactl_test_support)
  endif()
endif()
