// The mid/side enhancer: parameters, per-stream state, configuration and the
// per-block signal chain.
#ifndef MSE_DSP_ENHANCER_H
#define MSE_DSP_ENHANCER_H

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/cascades.h"
#include "dsp/frames.h"
#include "dsp/lanes.h"
#include "dsp/silence.h"

namespace mse {

struct EnhancerParams {
  float bypass;  // nonzero (NaN included): the chain copies input to output
  float crossoverHz;
  float sideGainDb;
  float secondInputDb;
  float secondSideGainDb;
  float secondMixDb;
  float outputGainDb;
};

// Linear factors derived from EnhancerParams, so that the chain takes no
// power of ten per block.
struct EnhancerGains {
  float side;        // gS, from sideGainDb
  float secondIn;    // gI, from secondInputDb
  float secondSide;  // gS2, from secondSideGainDb
  float secondMix;   // gM, from secondMixDb
  float output;      // gO, from outputGainDb
};

enum : int32_t { kEnhancerHistoryFloats = kChainHistoryFloats, kDesignRateCount = 3 };

struct EnhancerState {
  // The five cascade histories lie first, in the order of Cascade, and are
  // cleared together.
  float midHistory[kCascadeHistoryFloats];
  float sideCrossoverHistory[kCascadeHistoryFloats];
  float secondCrossoverHistory[kCascadeHistoryFloats];
  float sideEqHistory[kCascadeHistoryFloats];
  float secondEqHistory[kCascadeHistoryFloats];
  EnhancerParams liveParams;
  uint32_t sampleRate;
  // Side highpass for 48000, 44100 and 32000 Hz; both sections identical.
  BiquadCoefficients crossover[kDesignRateCount][2];
  EnhancerGains gains;
  int32_t lanes;  // LaneEncoding of the fast chain, set by ChooseLaneEncoding
  // The fast chain's coefficients for the state's rate in its lane order
  // (lane_table.h), designed with the crossover.
  LaneCoefficients laneCoefficients;
  // Which copy of the histories is current (HistoryForm): the five above,
  // or the fast chain's lane copy.
  int32_t historyForm;
  LaneHistories laneHistories;
  SilenceTracker silence;
};
static_assert(offsetof(EnhancerState, liveParams) == kEnhancerHistoryFloats * sizeof(float),
              "the five histories first, all that the silence tracker compares");

// The recombination of a frame (or of a vector of frames, lane by lane):
// the paths' equalised sides and mids into left and right, each product and
// sum rounded in this order. The one formula of the straightforward chain
// and of the fast chain; G is a vector of the factors where V is a vector.
// Internal linkage, as SectionOutput's (biquad.h).
namespace {
template <class V, class G>
inline void Recombine(V sideEq, V side2Eq, V midEq, V mid2, G secondMix, G makeUp, G output,
                      V* left, V* right) {
  V l = side2Eq + mid2;
  l = l * secondMix;
  l = l + (sideEq + midEq);
  l = l * makeUp;
  *left = l * output;
  V r = mid2 - side2Eq;
  r = r * secondMix;
  r = r + (midEq - sideEq);
  r = r * makeUp;
  *right = r * output;
}
}  // namespace

// Fixed equalisers, one row of two sections per rate index (all rows equal).
extern const BiquadCoefficients MidEqTable[kDesignRateCount][2];
extern const BiquadCoefficients SideEqTable[kDesignRateCount][2];
extern const BiquadCoefficients SecondSideEqTable[kDesignRateCount][2];

// Fixed factors of the chain: 10^-1.175 (-23.5 dB), 10^0.5 (+10 dB), 10.
extern const float kInputScale;
extern const float kSideBoost;
extern const float kOutputMakeUp;

// 10^(dB / 20): the quotient in single precision, the power in double, the
// result rounded to single.
float DbToGain(float db);

// 0 selects the 48000 Hz sets (every rate but these two), 1 44100, 2 32000.
int32_t RateIndex(uint32_t sampleRate);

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

inline void RunLanes(const FrameSource& in, const FrameSink& out, int32_t n,
                     EnhancerState* state) {
  if (n >= kLaneMinFrames) {
#define MSE_LANE_CALL(name, registers, shuffles, usable) \
  if (state->lanes == LANES_##name) return RunLanes##name(in, out, n, state);
    MSE_LANE_ENCODINGS(MSE_LANE_CALL)
#undef MSE_LANE_CALL
  }
  RunFramesStraight(in, out, n, state);
}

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
