// The mid/side enhancer: configuration of its state (enhancer_state.h) from
// the parameters (chain.h) and the per-block signal chain.
#ifndef MSE_DSP_ENHANCER_H
#define MSE_DSP_ENHANCER_H

#include <cstdint>

#include "dsp/chain.h"
#include "dsp/enhancer_state.h"
#include "dsp/frames.h"
#include "dsp/lanes.h"
#include "dsp/silence.h"

namespace mse {

// Chooses the fast chain's lane encoding for this processor. It asks the
// processor (slow under a hypervisor), so it runs once per instance, when
// the instance is created, before its first ConfigureEnhancer.
void ChooseLaneEncoding(EnhancerState* state);

// Sets parameters and rate, clears every history and designs the crossover
// for all three design rates. `state` may hold anything before but its lane
// encoding, which it keeps (where ChooseLaneEncoding has not set it, the
// fast chain may run the straightforward one).
void ConfigureEnhancer(const EnhancerParams* params, float sampleRate,
                       EnhancerState* state);

// Clears the histories and designs the crossover from liveParams.
void ResetEnhancer(EnhancerState* state);

// Changes the live side gain from the next block on, keeping the histories.
void SetEnhancerSideGain(EnhancerState* state, float sideGainDb);

// frameCount samples from each input channel to each output channel (left,
// then right). Nothing happens for frameCount <= 0. Inputs and outputs may
// be the same buffers.
void ProcessEnhancer(const float* const inputs[2], float* const outputs[2],
                     int32_t frameCount, EnhancerState* state);

// ProcessEnhancer on frames in any layout (frames.h). Input and output may
// be the same frames. Inline (below), so that the usual block of signal
// goes from its caller to the lane schedule in one call.
inline void ProcessEnhancerFrames(const FrameSource& in, const FrameSink& out,
                                  int32_t frameCount, EnhancerState* state);

// The same chain, frame after frame and cascade after cascade, as the
// operations are written. ProcessEnhancer must match it bit for bit.
void ProcessEnhancerReference(const float* const inputs[2], float* const outputs[2],
                              int32_t frameCount, EnhancerState* state);

// The lane schedule of the chain without the silence tracker, in the
// encoding state->lanes names; what ProcessEnhancer runs on signal.
void ProcessEnhancerKernel(const float* const inputs[2], float* const outputs[2],
                           int32_t frameCount, EnhancerState* state);

// The lane schedule on signal, the silence tracker's replay on settled
// silence, a copy under the enhancer's own bypass.
inline void ProcessEnhancerFrames(const FrameSource& in, const FrameSink& out,
                                  int32_t frameCount, EnhancerState* state) {
  if (frameCount <= 0) return;
  if (state->liveParams.bypass != 0.0f) {
    CopyFrames(in, out, frameCount);
    return;
  }
  if (TakeSignalBlock(in, frameCount, state->silence)) {
    RunLanes(in, out, frameCount, state);
  } else {
    RunWithSilenceTracker(in, out, frameCount, state);
  }
}

}  // namespace mse

#endif
