// The chain's fixed values: equaliser sections designed at 48000 Hz in
// double precision and rounded to single (every rate uses the same), the
// fixed factors, the gains from decibels and the rate index.
#include "dsp/chain.h"

#include "dsp/dmath.h"

namespace mse {
namespace {

// Peaking 1 kHz, 0 dB, Q 2 and peaking 1.8 kHz, 0 dB, Q 1.5: pass-through.
#define MSE_MID_EQ                                                     \
  {                                                                    \
    {1.0f, -1.92022967f, 0.936799228f, 1.92022967f, -0.936799228f},    \
    {1.0f, -1.80433524f, 0.855605781f, 1.80433524f, -0.855605781f},    \
  }
// Peaking 1.5 kHz, -15 dB, Q 2 and low shelf 1.3 kHz, +15 dB, Q 0.8.
#define MSE_SIDE_EQ                                                           \
  {                                                                           \
    {0.961765349f, -1.87034881f, 0.945225775f, 1.87034881f, -0.906991124f},   \
    {1.16145241f, -1.72206271f, 0.707510471f, 1.78245139f, -0.808574259f},    \
  }
// Peaking 1.5 kHz, 0 dB, Q 2 and low shelf 1.3 kHz, +18 dB, Q 0.8.
#define MSE_SECOND_SIDE_EQ                                                    \
  {                                                                           \
    {1.0f, -1.87034881f, 0.906991124f, 1.87034881f, -0.906991124f},           \
    {1.21938741f, -1.69176185f, 0.679876387f, 1.78245139f, -0.808574259f},    \
  }

}  // namespace

const BiquadCoefficients MidEqTable[kDesignRateCount][kCascadeSections[CASCADE_MID]] = {
    MSE_MID_EQ, MSE_MID_EQ, MSE_MID_EQ};
const BiquadCoefficients SideEqTable[kDesignRateCount][kCascadeSections[CASCADE_SIDE_EQ]] = {
    MSE_SIDE_EQ, MSE_SIDE_EQ, MSE_SIDE_EQ};
const BiquadCoefficients
    SecondSideEqTable[kDesignRateCount][kCascadeSections[CASCADE_SECOND_EQ]] = {
        MSE_SECOND_SIDE_EQ, MSE_SECOND_SIDE_EQ, MSE_SECOND_SIDE_EQ};

#undef MSE_MID_EQ
#undef MSE_SIDE_EQ
#undef MSE_SECOND_SIDE_EQ

const float kInputScale = 0.0668343902f;  // 0x3D88E078
const float kSideBoost = 3.1622777f;      // 0x404A62C2
const float kOutputMakeUp = 10.0f;        // 0x41200000

float DbToGain(float db) {
  float exponent = db / 20.0f;
  return static_cast<float>(Exp10(static_cast<double>(exponent)));
}

int32_t RateIndex(uint32_t sampleRate) {
  if (sampleRate == 32000) return 2;
  if (sampleRate == 44100) return 1;
  return 0;
}

}  // namespace mse
