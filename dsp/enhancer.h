// The mid/side enhancer: parameters, per-stream state, configuration and the
// per-block signal chain.
#ifndef MSE_DSP_ENHANCER_H
#define MSE_DSP_ENHANCER_H

#include <cstdint>

#include "dsp/biquad.h"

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

enum : int32_t { kEnhancerHistoryFloats = 30, kDesignRateCount = 3 };

// Digital silence: with zero input the 30 history floats are a function of
// themselves, so once they repeat, every later silent frame repeats the
// output of one period earlier. The tracker finds the period with Brent's
// algorithm (O(1) state besides one snapshot), records one period of
// outputs and then replays it instead of computing. While it replays, the
// histories stay at the start of the period and `phase` says how far the
// stream has moved on; SettleSilence brings them up to date.
enum : int32_t {
  // Periods seen range from 1 to about 1100 frames.
  kSilenceMaxPeriod = 4096,
  // Zero frames run through the chain as usual until this many in a row:
  // short gaps in a signal are not worth tracking, and the histories need
  // several thousand frames to settle anyway.
  kSilenceDetectAfter = 4096,
  // Brent's power of two beyond which the search is given up.
  kSilenceMaxPower = 1 << 16,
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
  float snapshot[kEnhancerHistoryFloats];
  float outputs[2][kSilenceMaxPeriod];  // left, right of each frame of the table
};

// Per coefficient, the side sections' (b0, b1, b2, negA1, negA2) and the
// mid sections' (b1, b2, negA1, negA2: their b0 is 1) in lane order.
struct LaneCoefficients {
  float side[5][8];
  float mid[4][4];
};

struct EnhancerState {
  // The five cascade histories lie first and are cleared together.
  float midHistory[6];
  float sideCrossoverHistory[6];
  float secondCrossoverHistory[6];
  float sideEqHistory[6];
  float secondEqHistory[6];
  EnhancerParams liveParams;
  uint32_t sampleRate;
  // Side highpass for 48000, 44100 and 32000 Hz; both sections identical.
  BiquadCoefficients crossover[kDesignRateCount][2];
  EnhancerGains gains;
  int32_t lanes;  // LaneEncoding of the fast chain, set by ChooseLaneEncoding
  // The fast chain's coefficients for the state's rate in its lane order
  // (enhancer_lanes.h), designed with the crossover.
  LaneCoefficients laneCoefficients;
  SilenceTracker silence;
};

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

// Forgets whatever the silence tracker knew; the next zero frame starts a
// new count. Every change of parameters or histories calls it.
void RestartSilenceTracker(EnhancerState* state);

// Brings the histories up to the stream's position if silence is being
// replayed, then restarts the tracker. Anything that changes the chain's
// parameters without clearing the histories calls it first.
void SettleSilence(EnhancerState* state);

// Changes the live side gain from the next block on, keeping the histories.
void SetEnhancerSideGain(EnhancerState* state, float sideGainDb);

// frameCount samples from each input channel to each output channel (left,
// then right). Nothing happens for frameCount <= 0. Inputs and outputs may
// be the same buffers.
void ProcessEnhancer(const float* const inputs[2], float* const outputs[2],
                     int32_t frameCount, EnhancerState* state);

// Two channels of float frames in caller memory: frame j's left sample at
// left[j * stride], its right sample at right[j * stride], stride >= 1.
// Stride 1 is planar, stride 2 with right == left + 1 interleaved stereo;
// the chain reads and writes both directly, other strides sample by sample.
struct FrameSource {
  const float* left;
  const float* right;
  int32_t stride;
};
struct FrameSink {
  float* left;
  float* right;
  int32_t stride;
};

// ProcessEnhancer on frames in any layout. Input and output may be the same
// frames.
void ProcessEnhancerFrames(FrameSource in, FrameSink out, int32_t frameCount,
                           EnhancerState* state);

// The same chain, frame after frame and cascade after cascade, as the
// operations are written. ProcessEnhancer must match it bit for bit.
void ProcessEnhancerReference(const float* const inputs[2], float* const outputs[2],
                              int32_t frameCount, EnhancerState* state);

// The vector schedule of the chain without the silence tracker, in the
// encoding state->lanes names; what ProcessEnhancer runs on signal.
void ProcessEnhancerKernel(const float* const inputs[2], float* const outputs[2],
                           int32_t frameCount, EnhancerState* state);

}  // namespace mse

#endif
