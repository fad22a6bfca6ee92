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

// One sample through sectionCount sections in Direct Form I. history holds
// 2 * sectionCount + 2 floats: elements 2j, 2j+1 are section j's newest and
// second-newest input, which are also section j-1's outputs; the last pair
// is the last section's output history.
inline float RunBiquadCascade(float input, const BiquadCoefficients* sections,
                              float* history, int32_t sectionCount) {
  float x = input;
  int32_t j = 0;
  for (; j < sectionCount; ++j) {
    const BiquadCoefficients& c = sections[j];
    float* h = history + 2 * j;
    float x1 = h[0];
    float x2 = h[1];
    float y1 = h[2];
    float y2 = h[3];
    float y = c.b0 * x;
    y = y + c.b1 * x1;
    y = y + c.b2 * x2;
    y = y + c.negA1 * y1;
    y = y + c.negA2 * y2;
    h[1] = x1;
    h[0] = x;
    x = y;
  }
  float* last = history + 2 * j;
  last[1] = last[0];
  last[0] = x;
  return x;
}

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
