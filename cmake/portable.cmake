# The portable Linux build (-DVEXACTL_PORTABLE=ON, made by scripts/portable): the program is
# linked statically, glibc included, so it runs on any Linux kernel of its machine (x86-64, or
# arm64 when cross-built with cmake/aarch64-linux-gnu.cmake) whatever the distribution's
# libraries. Its libraries are Debian's static archives, and the HTTP library
# the one scripts/portable builds from Debian's source package into VEXACTL_PORTABLE_DEPS. The
# targets carry the names the dynamic build gets from find_package and pkg-config, so the rest
# of CMakeLists.txt reads the same. Sources named *_static.cpp take the place of their
# *_posix.cpp namesakes here: they avoid what a static glibc cannot do across versions (the
# NSS modules behind getaddrinfo and getpwuid).
set(VEXACTL_PORTABLE_DEPS "" CACHE PATH "Prefix holding the HTTP library built by scripts/portable")
if(NOT EXISTS "${VEXACTL_PORTABLE_DEPS}/include/curl/curl.h")
  message(FATAL_ERROR "VEXACTL_PORTABLE_DEPS does not hold the HTTP library: run scripts/portable")
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# One imported static archive from the system's library directory.
function(vexactl_static_archive target name)
  cmake_parse_arguments(ARG "" "" "LINKS;DEFINES" ${ARGN})
  find_library(VEXACTL_STATIC_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${VEXACTL_STATIC_${name}}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

vexactl_static_archive(vexactl_static_z z)
vexactl_static_archive(vexactl_static_crypto crypto LINKS Threads::Threads ${CMAKE_DL_LIBS})
vexactl_static_archive(vexactl_static_ssl ssl LINKS vexactl_static_crypto)
vexactl_static_archive(vexactl_static_cares cares DEFINES CARES_STATICLIB)
vexactl_static_archive(vexactl_static_nghttp2 nghttp2)
vexactl_static_archive(PkgConfig::RE2 re2 LINKS Threads::Threads)
vexactl_static_archive(PkgConfig::MINIZIP minizip LINKS vexactl_static_z)
vexactl_static_archive(PkgConfig::LIBDEFLATE deflate)

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${VEXACTL_PORTABLE_DEPS}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VEXACTL_PORTABLE_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "vexactl_static_cares;vexactl_static_nghttp2;vexactl_static_ssl;vexactl_static_z")

# Debian ships {fmt} only as a shared library; its header-only form needs none.
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# Applied to the program once it exists: everything, the C and C++ runtimes included, is linked
# in. The linker warns that getaddrinfo and dlopen in the static glibc need the build machine's
# glibc at run time; the program reaches neither (names go through c-ares, the HTTP library is
# linked in, and OpenSSL loads no modules unless a configuration file asks for them).
function(vexactl_portable_program target)
  target_link_options(${target} PRIVATE -static)
endfunction()

# With {fmt} compiled in from its headers, GCC 12 inlines differently at -O2 and reports a null
# dereference inside <string_view> in this file, as the Windows build does; none is in our code
# and the dynamic build still checks it.
set_source_files_properties(cli/watch/test_plan.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
