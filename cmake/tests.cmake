# The test binaries. vexactl_threaded_tests holds the tests of the parts that use threads (the
# list below is the one place they are named); their ctest tests carry the label `threaded`,
# and the thread-sanitized tree builds and runs only them (scripts/test-sanitizers).
# vexactl_tests holds every other test. Both link the shared support in tests/support/.
enable_testing()
if(NOT WIN32)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The parts with threads: tasks, the worker pool and contexts with their signals; the walks
# (one lists directories ahead of itself on other threads); the watch follower, streamer and
# result delivery; the upload archiver; the sync-ids scan; the HTTP
# client's cancellation and timeouts; the stand-in's server; child processes, and the test
# harness that starts them from a test binary with threads of its own. Paths relative to the
# source directory.
set(VEXACTL_THREADED_TESTS
  tests/platform/concurrency/task_test.cpp tests/platform/concurrency/worker_pool_test.cpp
  tests/platform/concurrency/error_context_test.cpp tests/platform/concurrency/signals_test.cpp
  tests/platform/os/process_test.cpp tests/platform/os/dir_walk_test.cpp
  tests/support/child_process_test.cpp
  tests/cli/upload/run_test.cpp tests/cli/upload/upload_archive_test.cpp
  tests/cli/upload/upload_test.cpp tests/e2e/upload_test.cpp
  tests/cli/watch/streamer_test.cpp tests/cli/watch/streamer_state_test.cpp
  tests/cli/watch/result_posting_test.cpp tests/cli/watch/runner_test.cpp
  tests/cli/watch/junit_fallback_test.cpp tests/e2e/watch_test.cpp
  tests/cli/syncids/syncids_scan_test.cpp tests/cli/syncids/syncids_command_test.cpp
  tests/e2e/syncids_test.cpp
  tests/platform/net/http_client_test.cpp tests/platform/net/http_network_test.cpp
  tests/cli/service/service_client_test.cpp
  tests/tools/local_service_test.cpp)

file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
vexactl_select_sources(TEST_SOURCES)
if(WIN32)
  vexactl_windows_tests(TEST_SOURCES)
endif()

# The support files (every tests/support/ file that is not a test itself), the threaded test
# files this build has (the Windows build leaves some out), and the rest.
set(TEST_SUPPORT_SOURCES ${TEST_SOURCES})
list(FILTER TEST_SUPPORT_SOURCES INCLUDE REGEX "/tests/support/")
list(FILTER TEST_SUPPORT_SOURCES EXCLUDE REGEX "_test\\.cpp$")
set(OTHER_TEST_SOURCES ${TEST_SOURCES})
list(REMOVE_ITEM OTHER_TEST_SOURCES ${TEST_SUPPORT_SOURCES})
set(THREADED_TEST_SOURCES "")
foreach(file IN LISTS VEXACTL_THREADED_TESTS)
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "VEXACTL_THREADED_TESTS: no test file ${file}")
  endif()
  if(path IN_LIST OTHER_TEST_SOURCES)
    list(APPEND THREADED_TEST_SOURCES ${path})
    list(REMOVE_ITEM OTHER_TEST_SOURCES ${path})
  endif()
endforeach()

# What every test file is compiled and linked with.
add_library(vexactl_test_options INTERFACE)
target_link_libraries(vexactl_test_options INTERFACE vexactl_core vexactl_warnings
  GTest::gtest GTest::gmock PkgConfig::HTTPLIB PkgConfig::RE2 PkgConfig::MINIZIP CURL::libcurl)
target_compile_definitions(vexactl_test_options INTERFACE
  VEXACTL_BUILT_BIN="$<TARGET_FILE:vexactl>"
  "VEXACTL_BIN=::vexactl::programUnderTest()"
  VEXA_LOCAL_BIN="$<$<NOT:$<BOOL:${WIN32}>>:$<TARGET_FILE:vexa-local>>"
  VEXACTL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  VEXACTL_VERSION="${PROJECT_VERSION}")
# GoogleTest's idiom ASSERT_NE(p, nullptr) followed by p->... is sound, but GCC 12 cannot see
# through the macros at -O2 and reports a null dereference inside gtest.h.
target_compile_options(vexactl_test_options INTERFACE -Wno-null-dereference)
# The tests' own code is compiled without optimisation, which halves what it costs to build
# (GoogleTest's macros expand to a lot of code); the code under test lives in vexactl_core
# and the stand-in's library and keeps the build's optimisation. Not for Windows: there,
# unoptimised C++23 code emits std::type_info::operator== out of line, which then clashes
# with the copy in the static libstdc++.
if(NOT WIN32)
  target_compile_options(vexactl_test_options INTERFACE -O0)
  # The in-process stand-in; the Windows test binaries leave out the tests that start it.
  target_link_libraries(vexactl_test_options INTERFACE vexa_local_lib)
endif()

# Compiled once for both binaries.
add_library(vexactl_test_support OBJECT ${TEST_SUPPORT_SOURCES})
target_link_libraries(vexactl_test_support PUBLIC vexactl_test_options)

# vexactl_test_binary(NAME SOURCE...): a test binary of SOURCEs and the support, with the
# programs its end-to-end tests start built first.
function(vexactl_test_binary name)
  add_executable(${name} ${ARGN})
  # The object libraries are named here, directly: only a direct link takes in their objects.
  target_link_libraries(${name} PRIVATE vexactl_test_support vexactl_test_options
    GTest::gtest_main)
  add_dependencies(${name} vexactl)
  if(NOT WIN32)
    target_link_libraries(${name} PRIVATE vexa_local_lib)
    add_dependencies(${name} vexa-local vexactl_docs)
  endif()
endfunction()
vexactl_test_binary(vexactl_tests ${OTHER_TEST_SOURCES})
vexactl_test_binary(vexactl_threaded_tests ${THREADED_TEST_SOURCES})

# The end-to-end tests (tests/e2e/, which run the built program against the stand-in) carry the
# ctest label `e2e`, so that `ctest -LE e2e` runs the unit tests alone; they are told apart by
# their suites' names, which end in "E2E", and a suite there named otherwise stops the
# configure rather than lose its label.
set(_e2e_files ${TEST_SOURCES})
list(FILTER _e2e_files INCLUDE REGEX "/tests/e2e/")
foreach(_file IN LISTS _e2e_files)
  file(STRINGS ${_file} _suites REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
  foreach(_suite IN LISTS _suites)
    if(NOT _suite MATCHES "^TEST(_F|_P)?\\([A-Za-z0-9_]*E2E,")
      message(FATAL_ERROR "${_file}: an end-to-end suite's name ends in E2E: ${_suite}")
    endif()
  endforeach()
endforeach()
set(_e2e_filter "*E2E.*")

# A cross-built test binary is run by scripts/test-windows, under wine. Each binary's tests are
# listed twice, the end-to-end ones and the rest, each list under a name of its own; the labels
# are set by a script ctest reads after the lists, since a test of the threaded end-to-end
# ones carries two and a list cannot pass through the discovery's properties.
if(NOT CMAKE_CROSSCOMPILING)
  set(_labels_script ${CMAKE_CURRENT_BINARY_DIR}/vexactl_test_labels.cmake)
  set(_labels_text "")
  foreach(_binary vexactl_tests vexactl_threaded_tests)
    set(_labels "")
    if(_binary STREQUAL "vexactl_threaded_tests")
      set(_labels threaded)
    endif()
    foreach(_part unit e2e)
      if(_part STREQUAL "e2e")
        set(_filter "${_e2e_filter}")
        set(_part_labels ${_labels} e2e)
      else()
        set(_filter "-${_e2e_filter}")
        set(_part_labels ${_labels})
      endif()
      gtest_discover_tests(${_binary} DISCOVERY_TIMEOUT 60 TEST_FILTER "${_filter}"
        TEST_LIST ${_binary}_${_part} PROPERTIES TIMEOUT 300)
      if(_part_labels)
        string(APPEND _labels_text "if(${_binary}_${_part})\n"
          "  set_tests_properties(\${${_binary}_${_part}} PROPERTIES LABELS \"${_part_labels}\")\n"
          "endif()\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${_labels_script} "${_labels_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_script})
endif()
