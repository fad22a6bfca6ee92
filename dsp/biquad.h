// Second-order sections: the coefficient record, the designer, the Direct
// Form I cascade with shared history pairs, and the weighted sum.
#ifndef MSE_DSP_BIQUAD_H
#define MSE_DSP_BIQUAD_H

#include <cstdint>

#include "dsp/fp_checks.h"

namespace mse {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 - negA1 z^-1 - negA2 z^-2), so the
// difference equation is a sum of five products.
struct BiquadCoefficients {
  float b0;
  float b1;
  float b2;
  float negA1;
  float negA2;
};

// Designer type codes. Every other value designs a pass-through.
enum BiquadType : int32_t {
  BIQUAD_HIGHPASS1 = 1,
  BIQUAD_HIGHPASS2 = 2,
  BIQUAD_LOWPASS1 = 5,
  BIQUAD_LOWPASS2 = 6,
  BIQUAD_ALLPASS1 = 9,
  BIQUAD_ALLPASS2 = 10,
  BIQUAD_PEAKING = 11,
  BIQUAD_HIGHSHELF1 = 12,
  BIQUAD_LOWSHELF1 = 13,
  BIQUAD_BANDPASS = 14,
  BIQUAD_GAIN = 15,
  BIQUAD_HIGHSHELF2 = 16,
  BIQUAD_LOWSHELF2 = 17,
  BIQUAD_NOTCH = 40,
};

// Bilinear transform, pre-warped at frequencyHz, of the analogue prototype
// that `type` names. Always writes all five fields. Arguments are not
// examined: a frequency of 0 or a q of 0 yields NaN coefficients for the
// types that use them, and a frequency of half the rate or above yields an
// unstable section.
void DesignBiquad(float frequencyHz, float gainDb, float q, int32_t type,
                  float sampleRateHz, BiquadCoefficients* coefficients);

// Where section j's history lies in a cascade's (RunBiquadCascade): its
// inputs x1, x2 at 2j, 2j+1, its outputs y1, y2 at 2j+2, 2j+3; a cascade
// of n sections keeps 2n + 2 floats.
constexpr int32_t SectionHistoryAt(int32_t j) { return 2 * j; }
constexpr int32_t CascadeHistoryFloats(int32_t sections) { return 2 * sections + 2; }

// Internal linkage: the AVX-compiled schedule uses these too, and must
// define nothing that the rest of the library could pick up.
namespace {

// A section's output in Direct Form I, (((b0 x + b1 x1) + b2 x2) + negA1 y1)
// + negA2 y2, each product and sum rounded in that order: the one formula
// of the straightforward chain and of every lane of the fast chain, where V
// is a vector of lanes and C holds a vector of each coefficient (or, for
// b0, UnitFactor).
template <class C, class V>
inline V SectionOutput(const C& c, V x, V x1, V x2, V y1, V y2) {
  V y = c.b0 * x;
  y = y + c.b1 * x1;
  y = y + c.b2 * x2;
  y = y + c.negA1 * y1;
  return y + c.negA2 * y2;
}

// A b0 of exactly 1, whose product is left out: 1 * x is x for every value.
struct UnitFactor {};
template <class V>
inline V operator*(UnitFactor, V x) {
  return x;
}

// One sample through sectionCount sections in Direct Form I. history holds
// CascadeHistoryFloats(sectionCount) floats: elements 2j, 2j+1 are section
// j's newest and second-newest input, which are also section j-1's outputs;
// the last pair is the last section's output history.
inline float RunBiquadCascade(float input, const BiquadCoefficients* sections,
                              float* history, int32_t sectionCount) {
  float x = input;
  int32_t j = 0;
  for (; j < sectionCount; ++j) {
    float* h = history + SectionHistoryAt(j);
    const float y = SectionOutput(sections[j], x, h[0], h[1], h[2], h[3]);
    h[1] = h[0];
    h[0] = x;
    x = y;
  }
  float* last = history + SectionHistoryAt(j);
  last[1] = last[0];
  last[0] = x;
  return x;
}

}  // namespace

// ((a * weightA) + (b * weightB)) * scale.
inline float WeightedSum(float a, float b, float weightA, float weightB,
                         float scale) {
  float p1 = a * weightA;
  float p2 = b * weightB;
  float s = p1 + p2;
  return s * scale;
}

}  // namespace mse

#endif
