# shellcheck shell=bash
# Sourced by the scripts that configure build/: scripts/demo, and scripts/test, which configures
# it the same way, so that running one after the other reconfigures and rebuilds nothing.
# configure_build [CMAKE-ARGS...]: build/ with Ninja and warnings as errors; with a compiler
# cache where one is installed, also caching the files compiled with precompiled headers
# (cmake/pch.cmake), which it does only when told to leave their definitions and the time
# macros out of its comparison; no source uses the latter.
configure_build() {
  if command -v ccache >/dev/null 2>&1; then
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER-ccache}"
    export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER-ccache}"
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS-pch_defines,time_macros}"
  fi
  cmake -S . -B build -G Ninja -DVEXACTL_WERROR=ON "$@"
}
