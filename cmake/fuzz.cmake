# libFuzzer targets: one program per fuzz/<name>_fuzz.cpp, each linked against the core library
# built with the same instrumentation. Needs clang (19 or newer parses GCC 12's <expected>).
# The same tree also builds the program, the stand-in and the tests with address and
# undefined-behaviour sanitizers, so one compile of the sources serves both the sanitized test
# run and the fuzz programs (scripts/test-sanitizers, scripts/fuzz: build-asan/).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VEXACTL_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-19)")
endif()
if(VEXACTL_ASAN OR VEXACTL_UBSAN OR VEXACTL_TSAN)
  message(FATAL_ERROR "VEXACTL_FUZZ brings its own sanitizers: leave VEXACTL_ASAN/UBSAN/TSAN off")
endif()

# Every target of ours (the core above all) gets coverage instrumentation and the sanitizers;
# only the fuzz programs link libFuzzer's main. Programs without it still link: the sanitizer
# runtime carries the coverage hooks' defaults.
set(_fuzz_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -gline-tables-only)
target_compile_options(vexactl_options INTERFACE ${_fuzz_san} -fsanitize=fuzzer-no-link)
target_link_options(vexactl_options INTERFACE ${_fuzz_san})

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
# Readers that share an object file with the command tree pull in the build stamp, which the
# fuzz programs get as fixed values rather than from the stamping step.
add_library(vexactl_fuzz_stamp OBJECT fuzz/build_stamp.cpp)
target_link_libraries(vexactl_fuzz_stamp PRIVATE vexactl_options)
set(VEXACTL_FUZZ_TARGETS "")
foreach(src IN LISTS FUZZ_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} $<TARGET_OBJECTS:vexactl_fuzz_stamp>)
  target_link_libraries(${name} PRIVATE vexactl_core vexactl_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  list(APPEND VEXACTL_FUZZ_TARGETS ${name})
endforeach()
# `cmake --build <dir> --target vexactl_fuzz` builds every fuzz program and nothing else.
add_custom_target(vexactl_fuzz DEPENDS ${VEXACTL_FUZZ_TARGETS})
