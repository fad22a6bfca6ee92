// The lane schedule in VEX encoding; this file alone is compiled with AVX
// enabled (and without FMA), and runs only where DetectLaneEncoding found it.
// Everything the schedule defines has internal linkage except the entry
// point, so no AVX-compiled copy of a shared inline function can end up
// serving the rest of the library.
#if !defined(__AVX__) || defined(__FMA__)
#error "compile this file with -mavx and without -mfma"
#endif
#define MSE_LANES_ENTRY RunLanesAvx
#include "dsp/enhancer_lanes.inc"
