// The lane schedule in VEX encoding: the side vector in one 256-bit
// register. This file alone is compiled with AVX enabled (and without FMA),
// and runs only where DetectLaneEncoding found AVX. Everything it defines
// has internal linkage except the entry point, so no AVX-compiled copy of a
// shared inline function can end up serving the rest of the library.
#if !defined(__AVX__) || defined(__FMA__)
#error "compile this file with -mavx and without -mfma"
#endif
#include "dsp/lane_vector_avx.inc"
#define MSE_LANES_ENTRY RunLanesAvx
#include "dsp/lane_schedule.inc"
