// The lane schedule in one encoding of the list in lanes.h: the build
// compiles this file once per row, with the row's flags, naming the
// encoding (MSE_LANE_ENCODING) and its primitives (MSE_LANE_VECTOR,
// lane_vector_<name>.inc). It runs only where DetectLaneEncoding found the
// encoding usable; everything it defines has internal linkage except the
// entry point, so that no copy of a shared inline function compiled for an
// instruction set the processor may lack can end up serving the rest of the
// library.
#if !defined(MSE_LANE_ENCODING) || !defined(MSE_LANE_VECTOR)
#error "built by the list in dsp/lanes.h: MSE_LANE_ENCODING and MSE_LANE_VECTOR name the row"
#endif
#include MSE_LANE_VECTOR

#define MSE_LANE_PASTE_(a, b) a##b
#define MSE_LANE_PASTE(a, b) MSE_LANE_PASTE_(a, b)
#define MSE_LANES_ENTRY MSE_LANE_PASTE(RunLanes, MSE_LANE_ENCODING)
#define MSE_LANES_SELF MSE_LANE_PASTE(LANES_, MSE_LANE_ENCODING)
// A row whose primitives name a schedule of their own (MSE_LANE_SCHEDULE)
// runs that one.
#if defined(MSE_LANE_SCHEDULE)
#include MSE_LANE_SCHEDULE
#else
#include "dsp/lane_schedule.inc"
#endif
