#include "dsp/enhancer.h"

namespace mse {
namespace {

const float kDesignRates[kDesignRateCount] = {48000.0f, 44100.0f, 32000.0f};
const float kCrossoverQ = 0.707f;

// Rate in Hz, truncated; 2^32 and above saturates.
uint32_t RateToUnsigned(float rate) {
  if (!(rate >= 0.0f)) return 0;
  if (rate >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(rate);
}

void DeriveGains(EnhancerState* state) {
  const EnhancerParams& p = state->liveParams;
  state->gains.side = DbToGain(p.sideGainDb);
  state->gains.secondIn = DbToGain(p.secondInputDb);
  state->gains.secondSide = DbToGain(p.secondSideGainDb);
  state->gains.secondMix = DbToGain(p.secondMixDb);
  state->gains.output = DbToGain(p.outputGainDb);
}

}  // namespace

void ChooseLaneEncoding(EnhancerState* state) { state->lanes = DetectLaneEncoding(); }

void ConfigureEnhancer(const EnhancerParams* params, float sampleRate,
                       EnhancerState* state) {
  state->liveParams = *params;
  DeriveGains(state);
  state->sampleRate = RateToUnsigned(sampleRate);
  ResetEnhancer(state);
}

void ResetEnhancer(EnhancerState* state) {
  for (float& h : state->histories) h = 0.0f;
  state->historyForm = HISTORIES_IN_CASCADES;
  for (int32_t r = 0; r < kDesignRateCount; ++r) {
    DesignBiquad(state->liveParams.crossoverHz, 0.0f, kCrossoverQ, BIQUAD_HIGHPASS2,
                 kDesignRates[r], &state->crossover[r][0]);
    for (int32_t s = 1; s < kCascadeSections[CASCADE_SIDE_CROSSOVER]; ++s) {
      state->crossover[r][s] = state->crossover[r][0];
    }
  }
  DesignLanes(state);
  RestartSilenceTracker(state);
}

void SetEnhancerSideGain(EnhancerState* state, float sideGainDb) {
  // The replayed period belongs to the old gain.
  SettleSilence(state);
  state->liveParams.sideGainDb = sideGainDb;
  state->gains.side = DbToGain(sideGainDb);
  DesignLanes(state);
}

void ProcessEnhancerReference(const float* const inputs[2], float* const outputs[2],
                              int32_t frameCount, EnhancerState* state) {
  if (frameCount <= 0) return;
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  if (state->liveParams.bypass != 0.0f) {
    for (int32_t i = 0; i < frameCount; ++i) {
      outL[i] = inL[i];
      outR[i] = inR[i];
    }
    return;
  }
  UseCascadeHistories(state);
  const float a = kInputScale;
  const float s = kSideBoost;
  const float m = kOutputMakeUp;
  const EnhancerGains& G = state->gains;
  const int32_t r = RateIndex(state->sampleRate);
  const BiquadCoefficients* X = state->crossover[r];
  const BiquadCoefficients* T1 = MidEqTable[r];
  const BiquadCoefficients* T2 = SideEqTable[r];
  const BiquadCoefficients* T3 = SecondSideEqTable[r];
  const auto Run = [state](Cascade c, float x, const BiquadCoefficients* sections) {
    return RunBiquadCascade(x, sections, CascadeHistory(state, c), kCascadeSections[c]);
  };

  for (int32_t i = 0; i < frameCount; ++i) {
    float pL = a * inL[i];
    float pR = a * inR[i];
    float mid = WeightedSum(pL, pR, 1.0f, 1.0f, 1.0f);
    float side = WeightedSum(pL, pR, 1.0f, -1.0f, 1.0f);
    float midEq = Run(CASCADE_MID, mid, T1);
    float sideHp = Run(CASCADE_SIDE_CROSSOVER, side, X);
    float sideIn = sideHp * s;
    sideIn = sideIn * G.side;
    float sideEq = Run(CASCADE_SIDE_EQ, sideIn, T2);
    float qL = pL * G.secondIn;
    float qR = pR * G.secondIn;
    float mid2 = WeightedSum(qL, qR, 1.0f, 1.0f, 1.0f);
    float side2 = WeightedSum(qL, qR, 1.0f, -1.0f, 1.0f);
    float side2Hp = Run(CASCADE_SECOND_CROSSOVER, side2, X);
    float side2In = side2Hp * s;
    side2In = side2In * G.secondSide;
    float side2Eq = Run(CASCADE_SECOND_EQ, side2In, T3);

    float left, right;
    Recombine(sideEq, side2Eq, midEq, mid2, G.secondMix, m, G.output, &left, &right);
    outL[i] = left;
    outR[i] = right;
  }
}

void RunFramesStraight(const FrameSource& in, const FrameSink& out, int32_t n,
                       EnhancerState* state) {
  for (int32_t j = 0; j < n; ++j) {
    const float* frameIn[2] = {in.left + j * in.stride, in.right + j * in.stride};
    float* frameOut[2] = {out.left + j * out.stride, out.right + j * out.stride};
    ProcessEnhancerReference(frameIn, frameOut, 1, state);
  }
}

}  // namespace mse
