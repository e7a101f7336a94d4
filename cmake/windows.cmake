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
)
function(vexactl_windows_tests var)
  set(sources ${${var}})
  foreach(file IN LISTS VEXACTL_WINDOWS_EXCLUDED_TESTS)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
