// The enhancer's per-stream state, all of it in one record: the cascade
// histories, the parameters and the designed crossover, and the parts the
// fast chain (lanes.h) and the silence tracker (silence.h) keep in it.
// Types only: the operations are in the headers of the parts.
#ifndef MSE_DSP_ENHANCER_STATE_H
#define MSE_DSP_ENHANCER_STATE_H

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/cascades.h"
#include "dsp/chain.h"

namespace mse {

// The fast chain's two vectors: the side vector's lanes, in two halves of
// kHalfLanes (a Quad each in the schedule), and the mid vector's, one Quad.
enum : int32_t { kHalfLanes = 4, kSideLaneCount = 2 * kHalfLanes, kMidLaneCount = kHalfLanes };

// The sections' coefficients in lane order: the side sections' (b0, b1,
// b2, negA1, negA2) and the mid sections' (b1, b2, negA1, negA2: their b0
// is 1), as lane_table.h places them; and the factors of the hand-over into
// the low half of the side vector, the side boost and then the path's side
// gain where the equalisers take the crossover's output, 1 elsewhere.
// The same once more with both vectors side by side in one row of
// kJoinedLanes, for an encoding whose register holds every lane: the side
// lanes, then the mid lanes (their b0 1 where a section runs, 0 where idle),
// zeros above; the hand-over factors 1 beyond the low half.
enum : int32_t { kJoinedLanes = 16 };
struct LaneCoefficients {
  float side[5][kSideLaneCount];
  float mid[4][kMidLaneCount];
  float handOverBoost[kHalfLanes];
  float handOverGain[kHalfLanes];
  float joined[5][kJoinedLanes];  // b0, b1, b2, negA1, negA2
  float joinedBoost[kJoinedLanes];
  float joinedGain[kJoinedLanes];
};

// The histories as the fast chain keeps them from block to block, each
// lane's inputs x1, x2 and outputs y1, y2 by role in lane order, as
// lane_table.h places them: one copy of both vectors per stage, stored as
// that stage finished the block (its own lanes; the others hold defined
// values that nothing reads), so that the next block's start of a stage
// waits only for the end of that stage. A copy of the cascade histories
// in EnhancerState; which of the two is current is the state's
// historyForm.
enum : int32_t { kLaneSideStages = 4, kLaneMidStages = 2 };
struct LaneHistories {
  float side[kLaneSideStages][4][kSideLaneCount];  // x1, x2, y1, y2
  float mid[kLaneMidStages][4][kMidLaneCount];
};

enum HistoryForm : int32_t {
  HISTORIES_IN_CASCADES = 0,  // the cascade histories
  HISTORIES_IN_LANES,         // laneHistories, as the fast chain left them
};

// The silence tracker's (silence.h).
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

enum : int32_t { kEnhancerHistoryFloats = kChainHistoryFloats };

struct EnhancerState {
  // The cascade histories lie first, cascade c's from CascadeHistoryAt(c)
  // on (CascadeHistory), and are cleared together.
  float histories[kChainHistoryFloats];
  EnhancerParams liveParams;
  uint32_t sampleRate;
  // Side highpass for 48000, 44100 and 32000 Hz, both paths'; all sections
  // identical.
  BiquadCoefficients crossover[kDesignRateCount][kCascadeSections[CASCADE_SIDE_CROSSOVER]];
  EnhancerGains gains;
  int32_t lanes;  // LaneEncoding of the fast chain, set by ChooseLaneEncoding
  // The fast chain's coefficients for the state's rate in its lane order
  // (lane_table.h), designed with the crossover.
  LaneCoefficients laneCoefficients;
  // Which copy of the histories is current (HistoryForm): the cascades'
  // above, or the fast chain's lane copy.
  int32_t historyForm;
  LaneHistories laneHistories;
  SilenceTracker silence;
};
static_assert(offsetof(EnhancerState, liveParams) == kEnhancerHistoryFloats * sizeof(float),
              "the histories first, all that the silence tracker compares");
static_assert(kCascadeSections[CASCADE_SECOND_CROSSOVER] ==
                  kCascadeSections[CASCADE_SIDE_CROSSOVER],
              "both paths run the one crossover");

// Cascade c's history in the state.
inline float* CascadeHistory(EnhancerState* state, int32_t c) {
  return state->histories + CascadeHistoryAt(c);
}

}  // namespace mse

#endif
