# WebAssembly with Debian's emscripten (emcc), SIMD128 on: the library as a
# standalone module for pages and workers (CMakeLists.txt: msenhancer_wasm),
# and the test programs as node programs, which run under node.
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Debian's node does not search /usr/share/nodejs, where the JavaScript
# modules emcc runs at link time (acorn) are. Debian's emcc only reads its
# prebuilt system libraries (FROZEN_CACHE in /usr/share/emscripten/.emscripten):
# building needs no write access to them.
set(MSE_EMSCRIPTEN_ENV env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_COMPILER_LAUNCHER ${MSE_EMSCRIPTEN_ENV})
set(CMAKE_CXX_COMPILER_LAUNCHER ${MSE_EMSCRIPTEN_ENV})
set(CMAKE_C_LINKER_LAUNCHER ${MSE_EMSCRIPTEN_ENV})
set(CMAKE_CXX_LINKER_LAUNCHER ${MSE_EMSCRIPTEN_ENV})

# Every current browser and node run SIMD128; the lane schedule's encoding
# for it is dsp/lane_vector_wasm.inc (its row in dsp/lanes.h).
set(CMAKE_C_FLAGS_INIT -msimd128)
set(CMAKE_CXX_FLAGS_INIT -msimd128)

# The programs that run under node (the tests, the benchmark; each
# directory of them adds these options) reach the build tree's files
# through node's own file system, return their exit status, and grow their
# memory as they need. emscripten 3.1.6's loader would fetch() the module on
# node 18 and later, which has fetch but cannot fetch a file path.
set(MSE_NODE_LINK_OPTIONS -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1)
set(CMAKE_CROSSCOMPILING_EMULATOR node --no-experimental-fetch)
