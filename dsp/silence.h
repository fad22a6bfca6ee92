// Digital silence after a signal: the chain's histories never return to
// zero, but with zero input the chain's history floats are a function of
// themselves, so once they repeat, every later silent frame repeats the
// output of one period earlier. The tracker finds the period with Brent's
// algorithm (O(1) state besides one snapshot), records one period of
// outputs and then replays it instead of computing. While it replays, the
// histories stay at the start of the period and `phase` says how far the
// stream has moved on; SettleSilence brings them up to date.
#ifndef MSE_DSP_SILENCE_H
#define MSE_DSP_SILENCE_H

#include <cstdint>

#include "dsp/enhancer_state.h"
#include "dsp/frames.h"

namespace mse {

// The tracker's record and its limits, SilenceTracker, are part of the
// state (enhancer_state.h).

// Forgets whatever the tracker knew; the next zero frame starts a new
// count. Every change of parameters or histories calls it.
void RestartSilenceTracker(EnhancerState* state);

// Brings the histories up to the stream's position if silence is being
// replayed, then restarts the tracker. Anything that changes the chain's
// parameters without clearing the histories calls it first.
void SettleSilence(EnhancerState* state);

// n > 0 frames of digital silence (+0 on both channels) for a caller that
// writes every output sample of magnitude below `bound` as 0: where the
// tracker replays a period whose every sample is below it, the replay moves
// on by n frames and the result is true (the outputs need not be written,
// they are all below the bound); otherwise nothing changes and the result
// is false.
bool SkipQuietSilence(int32_t n, float bound, EnhancerState* state);

// A block of n > 0 frames that does not end on a zero frame while the
// tracker counts or has given up: the count starts over and the result is
// true, the block is the lane schedule's, as RunWithSilenceTracker would
// send it there (a run of zeros that ends inside it is signal as far as the
// search goes). Otherwise nothing changes and the result is false. Inline:
// this is the usual block's only test on its way to the schedule.
inline bool TakeSignalBlock(const FrameSource& in, int32_t n, SilenceTracker& t) {
  if ((t.mode != SILENCE_COUNTING && t.mode != SILENCE_GIVEN_UP) || ZeroFrame(in, n - 1)) {
    return false;
  }
  t.mode = SILENCE_COUNTING;
  t.zeroFrames = 0;
  return true;
}

// n > 0 frames through the chain: the lane schedule on signal, the
// tracker's replay on settled silence.
void RunWithSilenceTracker(const FrameSource& in, const FrameSink& out, int32_t n,
                           EnhancerState* state);

}  // namespace mse

#endif
