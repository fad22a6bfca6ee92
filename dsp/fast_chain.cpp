// ProcessEnhancer on planar buffers, and the kernel without the silence
// tracker (ProcessEnhancerFrames, inline, is in enhancer.h).
#include "dsp/enhancer.h"
#include "dsp/lanes.h"
#include "dsp/silence.h"

namespace mse {

void ProcessEnhancer(const float* const inputs[2], float* const outputs[2],
                     int32_t frameCount, EnhancerState* state) {
  ProcessEnhancerFrames({inputs[0], inputs[1], 1}, {outputs[0], outputs[1], 1}, frameCount,
                        state);
}

void ProcessEnhancerKernel(const float* const inputs[2], float* const outputs[2],
                           int32_t frameCount, EnhancerState* state) {
  if (frameCount <= 0) return;
  const FrameSource in = {inputs[0], inputs[1], 1};
  const FrameSink out = {outputs[0], outputs[1], 1};
  if (state->liveParams.bypass != 0.0f) {
    CopyFrames(in, out, frameCount);
    return;
  }
  RunLanes(in, out, frameCount, state);
}

}  // namespace mse
