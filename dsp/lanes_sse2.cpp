// The lane schedule in SSE2 encoding: the side vector in two 128-bit
// registers.
#if defined(__SSE2__)
#include "dsp/lane_vector_sse2.inc"
#define MSE_LANES_ENTRY RunLanesSse2
#include "dsp/lane_schedule.inc"
#endif
