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

#include "dsp/cascades.h"
#include "dsp/frames.h"

namespace mse {

struct EnhancerState;

enum : int32_t {
  kSilenceSnapshotFloats = kChainHistoryFloats,
  // Periods seen range from 1 to about 1100 frames.
  kSilenceMaxPeriod = 4096,
  // Zero frames run through the chain as usual until this many in a row:
  // short gaps in a signal are not worth tracking, and the histories need
  // several thousand frames to settle anyway.
  kSilenceDetectAfter = 4096,
  // Brent's power of two beyond which the search is given up.
  kSilenceMaxPower = 1 << 16,
  // Frames of silent input per call when the histories catch up with a
  // replayed period (SettleSilence).
  kSilenceStretch = 256,
};

enum SilenceMode : int32_t {
  SILENCE_COUNTING = 0,  // counting zero frames, chain as usual
  SILENCE_SEARCHING,     // Brent's search on the histories
  SILENCE_RECORDING,     // one period of outputs into the table below
  SILENCE_REPLAYING,     // outputs from the table, histories standing still
  SILENCE_GIVEN_UP,      // no period within reach; chain as usual
};

struct SilenceTracker {
  int32_t mode;
  int32_t zeroFrames;  // zero frames in a row, up to kSilenceDetectAfter
  int32_t power;       // Brent: frames between snapshots, doubling
  int32_t lambda;      // Brent: frames since the snapshot
  int32_t period;
  // Frames of the table: as many whole periods as fit, so that a block
  // replays in one or two long copies.
  int32_t span;
  int32_t phase;  // frame within the table, while recording or replaying
  // The largest magnitude in the table as the bits of a float (a NaN above
  // every number).
  uint32_t peakBits;
  float snapshot[kSilenceSnapshotFloats];
  float outputs[2][kSilenceMaxPeriod];  // left, right of each frame of the table
};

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
