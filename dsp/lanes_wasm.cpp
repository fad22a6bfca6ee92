// The lane schedule in WebAssembly SIMD128: the side vector in two 128-bit
// vectors. A build with SIMD128 runs only where the engine has it: nothing
// to detect.
#if defined(__wasm_simd128__)
#include "dsp/lane_vector_wasm.inc"
#define MSE_LANES_ENTRY RunLanesWasm
#include "dsp/lane_schedule.inc"
#endif
