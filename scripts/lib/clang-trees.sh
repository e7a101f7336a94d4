# Sourced by scripts/test-sanitizers and scripts/fuzz: the two clang-19 build trees they share.
# build-asan/ holds the program, the stand-in, the tests and the fuzz programs, all built with
# address and undefined-behaviour sanitizers (and libFuzzer's coverage hooks), so one compile
# of the sources serves the sanitized test run and the fuzz programs. build-tsan/ is the
# thread-sanitized tree. clang 19: Debian 12's default clang cannot parse GCC 12's <expected>.

clang_cxx="clang++-19"

require_clang() {
  if ! command -v "$clang_cxx" >/dev/null 2>&1; then
    echo "$(basename "$0"): $clang_cxx not found (scripts/bootstrap installs clang-19 and libclang-rt-19-dev)" >&2
    exit 2
  fi
}

# -O1 with line tables keeps the instrumented builds quick to compile and their reports
# readable; assertions stay on. Warnings are not errors here: the main build holds that line.
clang_tree_flags=(-G Ninja "-DCMAKE_CXX_COMPILER=$clang_cxx" -DCMAKE_BUILD_TYPE=None
  "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only")

configure_asan_tree() {
  require_clang
  cmake -S . -B build-asan "${clang_tree_flags[@]}" -DVEXACTL_FUZZ=ON >/dev/null
}

configure_tsan_tree() {
  require_clang
  cmake -S . -B build-tsan "${clang_tree_flags[@]}" -DVEXACTL_TSAN=ON >/dev/null
}
