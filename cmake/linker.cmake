# The linker: lld where the compiler can drive it (the test binaries, each about 100 MB with
# their debug information, link five times faster than with the default linker), else the
# default. GCC builds only: cross builds and the portable static link keep the linker their
# toolchain was set up with, and the clang trees (sanitizers, fuzzing) the one their runtimes
# were tried with. VEXACTL_LINKER names another one for -fuse-ld, or "default".
set(VEXACTL_LINKER "lld" CACHE STRING "Linker for -fuse-ld when the compiler can use it (\"default\": the compiler's own)")
if(NOT CMAKE_CROSSCOMPILING AND NOT VEXACTL_PORTABLE AND NOT WIN32
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VEXACTL_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  # Cached per linker name, so a configure after the first asks the compiler nothing.
  check_linker_flag(CXX "-fuse-ld=${VEXACTL_LINKER}" VEXACTL_HAVE_LD_${VEXACTL_LINKER})
  if(VEXACTL_HAVE_LD_${VEXACTL_LINKER})
    add_link_options("-fuse-ld=${VEXACTL_LINKER}")
  endif()
endif()
