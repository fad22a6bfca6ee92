#include "host/instance.h"

namespace mse {

const float kDefaultFadeTimeSec = 0.2f;

EnhancerParams PresetParams(int32_t index) {
  const Preset& p = kPresets[index];
  return {0.0f, p.crossoverHz, p.sideGainDb, p.secondInputDb, p.secondSideGainDb,
          p.secondMixDb, p.outputGainDb};
}

// The index's low four bits reach every preset.
static_assert(kPresetCount <= 16);

void SelectPreset(EffectInstance* instance, int32_t index) {
  int32_t preset = static_cast<int32_t>(static_cast<uint32_t>(index) & 0xFu);
  if (preset > kPresetCount - 1) preset = kPresetCount - 1;
  instance->presetIndex = preset;
  instance->params = PresetParams(preset);
  instance->strengthMinDb = kPresets[preset].strengthMinDb;
  instance->strengthMaxDb = kPresets[preset].strengthMaxDb;
  float percent = instance->params.sideGainDb - instance->strengthMinDb;
  percent = percent * 100.0f;
  percent = percent / (instance->strengthMaxDb - instance->strengthMinDb);
  instance->strengthPercent = TruncToInt32(percent);
}

void ConfigureFromInstance(EffectInstance* instance) {
  // The unsigned rate, exactly in double, then to the nearest float.
  float rate = static_cast<float>(static_cast<double>(instance->sampleRate));
  ConfigureEnhancer(&instance->params, rate, &instance->enhancer);
}

void AdvanceFade(EffectInstance* instance, float* gainOut, int32_t* scaleOut,
                 int32_t fullScale) {
  if (instance->fadeRate == 0.0f) return;
  float rate = static_cast<float>(instance->enhancer.sampleRate);
  float g = 1.0f / rate;
  g = g * instance->fadeRate;
  g = g + instance->fadeGain;
  instance->fadeGain = g;
  if (g < 0.0f) {
    // Bottom: switch at silence and turn back up.
    instance->fadeGain = 0.0f;
    instance->bypassed = instance->pendingBypass;
    instance->fadeRate = -instance->fadeRate;
  } else if (g > 1.0f) {
    instance->fadeGain = 1.0f;
    instance->fadeRate = 0.0f;
  }
  *gainOut = instance->fadeGain;
  *scaleOut = TruncToInt32(static_cast<float>(fullScale) * instance->fadeGain);
}

int32_t TruncToInt32(float x) {
  if (x != x) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace mse
