#include "dsp/biquad.h"

#include "dsp/dmath.h"

namespace mse {
namespace {

const float kPi = 3.14159274f;  // 0x40490FDB

float RoundedTan(float w) { return static_cast<float>(Tan(static_cast<double>(w))); }
float RoundedSqrt(float v) { return static_cast<float>(Sqrt(static_cast<double>(v))); }

}  // namespace

void DesignBiquad(float frequencyHz, float gainDb, float q, int32_t type,
                  float sampleRateHz, BiquadCoefficients* coefficients) {
  // Shared quantities, for every type.
  float w = frequencyHz * kPi;
  w = w / sampleRateHz;
  float K = RoundedTan(w);
  float g = 1.0f / K;
  float g2 = g * g;
  float V = static_cast<float>(Exp10(static_cast<double>(gainDb) * 0.05));

  // Second-order denominator terms.
  float r = g / q;
  float D0 = (r + 1.0f) + g2;
  float D1 = (1.0f - g2) * 2.0f;
  float D2 = (1.0f - r) + g2;

  float B0 = 1.0f, B1 = 0.0f, B2 = 0.0f;
  float A0 = 1.0f, A1 = 0.0f, A2 = 0.0f;

  switch (type) {
    case BIQUAD_HIGHPASS1:
      B0 = g;
      B1 = -g;
      B2 = 0.0f;
      A0 = g + 1.0f;
      A1 = 1.0f - g;
      A2 = 0.0f;
      break;
    case BIQUAD_HIGHPASS2:
      B0 = g2;
      B1 = -2.0f * g2;
      B2 = g2;
      A0 = D0;
      A1 = D1;
      A2 = D2;
      break;
    case BIQUAD_LOWPASS1:
      B0 = 1.0f;
      B1 = 1.0f;
      B2 = 0.0f;
      A0 = g + 1.0f;
      A1 = 1.0f - g;
      A2 = 0.0f;
      break;
    case BIQUAD_LOWPASS2:
      B0 = 1.0f;
      B1 = 2.0f;
      B2 = 1.0f;
      A0 = D0;
      A1 = D1;
      A2 = D2;
      break;
    case BIQUAD_ALLPASS1:
      B0 = 1.0f - g;
      B1 = g + 1.0f;
      B2 = 0.0f;
      A0 = g + 1.0f;
      A1 = 1.0f - g;
      A2 = 0.0f;
      break;
    case BIQUAD_ALLPASS2:
      B0 = D2;
      B1 = D1;
      B2 = D0;
      A0 = D0;
      A1 = D1;
      A2 = D2;
      break;
    case BIQUAD_PEAKING: {
      // A cut is the exact reciprocal of the boost: its Q moves to V * Q.
      float Qp = V < 1.0f ? V * q : q;
      float rp = g / Qp;
      float rv = (V * g) / Qp;
      B0 = (rv + 1.0f) + g2;
      B1 = D1;
      B2 = (1.0f - rv) + g2;
      A0 = (rp + 1.0f) + g2;
      A1 = D1;
      A2 = (1.0f - rp) + g2;
      break;
    }
    case BIQUAD_HIGHSHELF1:
    case BIQUAD_LOWSHELF1:
    case BIQUAD_HIGHSHELF2:
    case BIQUAD_LOWSHELF2: {
      // A boost puts the gain in the numerator, a cut (or NaN) its reciprocal
      // in the denominator.
      float vn = 1.0f;
      float vd = 1.0f;
      if (V > 1.0f) {
        vn = V;
      } else {
        vd = 1.0f / V;
      }
      if (type == BIQUAD_HIGHSHELF1) {
        B0 = (vn * g) + 1.0f;
        B1 = 1.0f - (vn * g);
        B2 = 0.0f;
        A0 = (vd * g) + 1.0f;
        A1 = 1.0f - (vd * g);
        A2 = 0.0f;
        break;
      }
      if (type == BIQUAD_LOWSHELF1) {
        B0 = vn + g;
        B1 = vn - g;
        B2 = 0.0f;
        A0 = vd + g;
        A1 = vd - g;
        A2 = 0.0f;
        break;
      }
      float sn = RoundedSqrt(vn);
      float sd = RoundedSqrt(vd);
      float tn = (sn * g) / q;
      float td = (sd * g) / q;
      if (type == BIQUAD_HIGHSHELF2) {
        float ng2 = vn * g2;
        float dg2 = vd * g2;
        B0 = (tn + 1.0f) + ng2;
        B1 = (1.0f - ng2) * 2.0f;
        B2 = (1.0f - tn) + ng2;
        A0 = (td + 1.0f) + dg2;
        A1 = (1.0f - dg2) * 2.0f;
        A2 = (1.0f - td) + dg2;
      } else {
        B0 = (tn + vn) + g2;
        B1 = (vn - g2) * 2.0f;
        B2 = (vn - tn) + g2;
        A0 = (td + vd) + g2;
        A1 = (vd - g2) * 2.0f;
        A2 = (vd - td) + g2;
      }
      break;
    }
    case BIQUAD_BANDPASS:
      B0 = r;
      B1 = 0.0f;
      B2 = -r;
      A0 = D0;
      A1 = D1;
      A2 = D2;
      break;
    case BIQUAD_GAIN:
      B0 = V;
      break;
    case BIQUAD_NOTCH:
      B0 = g2 + 1.0f;
      B1 = D1;
      B2 = g2 + 1.0f;
      A0 = D0;
      A1 = D1;
      A2 = D2;
      break;
    default:
      break;
  }

  // One reciprocal for all five; the feedback terms are negated after the
  // product, so a zero A1 or A2 is stored as -0.
  float n = 1.0f / A0;
  coefficients->b0 = B0 * n;
  coefficients->b1 = B1 * n;
  coefficients->b2 = B2 * n;
  coefficients->negA1 = -(A1 * n);
  coefficients->negA2 = -(A2 * n);
}

}  // namespace mse
