# Cross-compiles for 64-bit Arm Linux with Debian's cross compiler, against the arm64 packages
# of the same archive installed beside the build machine's own (dpkg multiarch: their libraries
# live in /usr/lib/aarch64-linux-gnu, their headers mostly in /usr/include). Used by
# scripts/portable with PORTABLE_ARCH=arm64; nothing else in the build depends on the machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_AR ${_triple}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${_triple}-strip CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${_triple})

# pkg-config reads the arm64 packages' files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${_triple}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# What the build runs of its own programs (the HTTP library's configuration checks, the manual
# page generator) runs under the user-mode emulator, bounded so that a hang fails the build.
find_program(VEXACTL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VEXACTL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR timeout --kill-after=10 300 ${VEXACTL_QEMU_AARCH64})
endif()
