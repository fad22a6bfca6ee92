// The lane schedule of the chain in its two instruction encodings, and the
// choice between them.
#ifndef MSE_DSP_ENHANCER_LANES_H
#define MSE_DSP_ENHANCER_LANES_H

#include <cstdint>

namespace mse {

struct EnhancerState;
struct FrameSource;
struct FrameSink;

enum LaneEncoding : int32_t {
  LANES_NONE = 0,  // no SSE2: the straightforward chain
  LANES_SSE2,
  LANES_AVX,  // the same 128-bit operations in VEX encoding
};

// The best encoding this processor and operating system run. Asks the
// processor each time (slow under a hypervisor): each instance asks once,
// when it is created (ChooseLaneEncoding), and keeps the answer.
LaneEncoding DetectLaneEncoding();

// The state's laneCoefficients from its crossover and rate.
void DesignLanes(EnhancerState* state);

// Whether RunLanes can run in this encoding here.
bool LaneEncodingAvailable(LaneEncoding encoding);

// n > 0 frames through the chain in the given encoding, which must be
// available; any other value runs the straightforward chain. Histories in and out in their usual layout.
void RunLanes(LaneEncoding encoding, const FrameSource& in, const FrameSink& out, int32_t n,
              EnhancerState* state);

}  // namespace mse

#endif
