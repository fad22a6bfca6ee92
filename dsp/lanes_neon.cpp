// The lane schedule in AArch64 NEON: the side vector in two 128-bit
// registers. NEON is part of every AArch64 processor: nothing to detect.
#if defined(__aarch64__)
#include "dsp/lane_vector_neon.inc"
#define MSE_LANES_ENTRY RunLanesNeon
#include "dsp/lane_schedule.inc"
#endif
