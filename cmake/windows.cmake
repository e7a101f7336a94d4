# The Windows build's libraries, cross-built by scripts/windows into VEXACTL_WIN_DEPS (zlib
# comes from the mingw-w64 tree), under the target names the native build gets from
# find_package and pkg-config, so the rest of CMakeLists.txt reads the same on both.
set(VEXACTL_WIN_DEPS "" CACHE PATH "Prefix holding the cross-built libraries (scripts/windows)")
if(NOT EXISTS "${VEXACTL_WIN_DEPS}/include/curl/curl.h")
  message(FATAL_ERROR "VEXACTL_WIN_DEPS does not hold the cross-built libraries: run scripts/windows")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_library(VEXACTL_WIN_ZLIB NAMES libz.a z REQUIRED)

# One imported library per archive in the prefix; header-only ones get no archive.
function(vexactl_win_library target archive)
  cmake_parse_arguments(ARG "" "" "DEFINES;LINKS" ${ARGN})
  if(archive)
    set(path "${VEXACTL_WIN_DEPS}/lib/${archive}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "missing ${path}: run scripts/windows")
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${path}")
  else()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
  endif()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VEXACTL_WIN_DEPS}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

vexactl_win_library(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
  LINKS ${VEXACTL_WIN_ZLIB} ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
vexactl_win_library(nlohmann_json::nlohmann_json "")
vexactl_win_library(fmt::fmt "" DEFINES FMT_HEADER_ONLY)
vexactl_win_library(PkgConfig::RE2 libre2.a LINKS Threads::Threads)
vexactl_win_library(PkgConfig::MINIZIP libminizip.a LINKS ${VEXACTL_WIN_ZLIB})
vexactl_win_library(PkgConfig::LIBDEFLATE libdeflate.a)
vexactl_win_library(PkgConfig::HTTPLIB "" LINKS ws2_32 crypt32)
vexactl_win_library(GTest::gtest libgtest.a LINKS Threads::Threads)
vexactl_win_library(GTest::gmock libgmock.a LINKS GTest::gtest)
vexactl_win_library(GTest::gtest_main libgtest_main.a LINKS GTest::gtest)

# Every target here is our own (the libraries above are built beforehand): a Windows 10 API
# level, no min/max macros, no UTF-16 defaults (the program calls the wide functions by name),
# and one statically linked file with nothing to install beside it.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX PSAPI_VERSION=2)
add_link_options(-static -static-libgcc -static-libstdc++)
link_libraries(ws2_32 shell32 advapi32 crypt32 secur32 bcrypt iphlpapi userenv)

# Test sources left out of the Windows test binary, each group with its reason. What remains
# runs under wine (scripts/test-windows), where a few more single tests are filtered out.
set(VEXACTL_WINDOWS_EXCLUDED_TESTS
  # The child-process harness (fork/exec, poll, POSIX signals, setenv) and every test built on
  # it: the end-to-end tests, the in-process stand-in fixture and the command tests using
  # scratch directories. scripts/test-windows runs the program end to end in their place.
  tests/support/child_process.cpp tests/support/child_process_test.cpp
  tests/support/program_env.cpp tests/support/raw_http.cpp
  tests/e2e/ci_examples_test.cpp tests/e2e/completion_test.cpp tests/e2e/debug_trace_test.cpp
  tests/e2e/demo_test.cpp
  tests/e2e/doctor_test.cpp tests/e2e/dry_run_test.cpp tests/e2e/gate_test.cpp
  tests/e2e/login_test.cpp tests/e2e/proxy_test.cpp tests/e2e/shell_test.cpp
  tests/e2e/syncids_test.cpp tests/e2e/upload_test.cpp tests/e2e/watch_test.cpp
  tests/e2e/faults_test.cpp tests/e2e/interrupt_test.cpp tests/e2e/load_test.cpp
  tests/e2e/secrets_test.cpp tests/e2e/wire_test.cpp tests/e2e/report_output_test.cpp
  tests/tools/local_service_test.cpp tests/tools/report_endpoints_test.cpp
  tests/tools/watch_result_endpoints_test.cpp tests/tools/watch_run_endpoints_test.cpp
  tests/cli/config/config_test.cpp tests/cli/gate/gate_test.cpp
  tests/cli/syncids/id_writer_test.cpp tests/cli/syncids/syncids_command_test.cpp
  tests/cli/syncids/syncids_recognisers_test.cpp tests/cli/syncids/syncids_scan_test.cpp
  tests/cli/upload/report_test.cpp tests/cli/upload/run_test.cpp
  tests/cli/upload/upload_archive_test.cpp tests/cli/upload/upload_legacy_test.cpp
  tests/cli/upload/upload_test.cpp tests/cli/watch/run_resolution_test.cpp
  tests/cli/watch/test_plan_test.cpp tests/cli/watch/watch_options_test.cpp
  tests/cli/watch/runner_test.cpp tests/cli/watch/streamer_test.cpp
  tests/cli/watch/result_posting_test.cpp tests/cli/watch/junit_fallback_test.cpp
  tests/platform/os/atomic_file_test.cpp tests/platform/os/regular_file_test.cpp
  tests/platform/net/trust_store_test.cpp
  # POSIX behaviour itself: sh children and signal numbers, POSIX signals, file modes and
  # symbolic links; the Windows counterparts have tests of their own (*_win32_test.cpp).
  tests/platform/os/process_test.cpp tests/platform/concurrency/signals_test.cpp tests/platform/os/fs_test.cpp
  tests/platform/os/dir_walk_test.cpp
  # A BSD-socket test server (loopback_server.h, network_fixtures.h).
  tests/platform/net/http_client_test.cpp tests/platform/net/http_network_test.cpp
  tests/cli/service/service_client_test.cpp
  # Reads the manual page the native build writes; a cross build writes none.
  tests/cli/manpage/manpage_test.cpp
  # The stand-in's shared endpoint helpers: the Windows test binary does not link the stand-in.
  tests/tools/endpoints_test.cpp
)
function(vexactl_windows_tests var)
  set(sources ${${var}})
  foreach(file IN LISTS VEXACTL_WINDOWS_EXCLUDED_TESTS)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# GCC 12 with mingw-w64's libstdc++ inlines differently and reports null dereferences or
# overlapping copies inside <string_view> and <string> at -O2 in these files, none in our code;
# the native build still checks the portable ones.
set_source_files_properties(cli/watch/test_plan.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
set_source_files_properties(platform/os/fs_win32.cpp PROPERTIES COMPILE_OPTIONS -Wno-restrict)
