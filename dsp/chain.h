// The chain's parameters, its fixed factors and equalisers and the one
// recombination: what the straightforward chain, the lane design and the
// lane schedule all compute from (chain.cpp holds the values).
#ifndef MSE_DSP_CHAIN_H
#define MSE_DSP_CHAIN_H

#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/cascades.h"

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

enum : int32_t { kDesignRateCount = 3 };

// Fixed equalisers, one row of sections per rate index (all rows equal).
extern const BiquadCoefficients MidEqTable[kDesignRateCount][kCascadeSections[CASCADE_MID]];
extern const BiquadCoefficients SideEqTable[kDesignRateCount][kCascadeSections[CASCADE_SIDE_EQ]];
extern const BiquadCoefficients
    SecondSideEqTable[kDesignRateCount][kCascadeSections[CASCADE_SECOND_EQ]];

// Fixed factors of the chain: 10^-1.175 (-23.5 dB), 10^0.5 (+10 dB), 10.
extern const float kInputScale;
extern const float kSideBoost;
extern const float kOutputMakeUp;

// 10^(dB / 20): the quotient in single precision, the power in double, the
// result rounded to single.
float DbToGain(float db);

// 0 selects the 48000 Hz sets (every rate but these two), 1 44100, 2 32000.
int32_t RateIndex(uint32_t sampleRate);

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

}  // namespace mse

#endif
