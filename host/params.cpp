// GetParam and SetParam.
#include "host/export.h"
#include "host/fp_environment.h"
#include "host/instance.h"

namespace {

void SetBypass(EffectInstance* instance, int32_t flags) {
  const int32_t b = flags & 1;
  instance->pendingBypass = b;
  if ((flags & BYPASS_WITH_FADE) != 0) {
    // Fall from wherever the gain stands; the bottom applies pendingBypass.
    float rate = 2.0f / instance->fadeTimeSec;
    instance->fadeRate = -rate;
  } else {
    instance->bypassed = b;
  }
}

void SetStrength(EffectInstance* instance, int32_t percent) {
  int32_t p = percent < 1 ? 1 : percent;
  instance->strengthPercent = p;
  float fraction = static_cast<float>(p) / 100.0f;
  float range = instance->strengthMaxDb - instance->strengthMinDb;
  float g = range * fraction;
  g = g + instance->strengthMinDb;
  instance->params.sideGainDb = g;
  mse::SetEnhancerSideGain(&instance->enhancer, g);
}

}  // namespace

MSE_EXPORT int32_t MSE_CALL GetParam(const EffectInstance* instance, uint32_t paramId) {
  mse::ScopedFpEnvironment fp;
  switch (paramId) {
    case PARAM_BYPASS:
      return instance->bypassed;
    case PARAM_FADE_TIME:
      // Saturates where the product leaves the int32 range.
      return mse::TruncToInt32(instance->fadeTimeSec * 1000.0f);
    case PARAM_STRENGTH:
      return instance->strengthPercent;
    case PARAM_PRESET:
      return instance->presetIndex;
    default:
      return RESULT_UNSUPPORTED;
  }
}

MSE_EXPORT int32_t MSE_CALL SetParam(EffectInstance* instance, uint32_t paramId,
                                     const int32_t* value) {
  mse::ScopedFpEnvironment fp;
  switch (paramId) {
    case PARAM_BYPASS:
    case PARAM_FADE_TIME:
    case PARAM_STRENGTH:
    case PARAM_PRESET:
      if (value == nullptr) return RESULT_UNSUPPORTED;
      break;
    case PARAM_REFRESH:
      mse::ConfigureFromInstance(instance);
      return RESULT_OK;
    default:
      return RESULT_UNSUPPORTED;
  }
  const int32_t v = *value;
  switch (paramId) {
    case PARAM_BYPASS:
      SetBypass(instance, v);
      break;
    case PARAM_FADE_TIME:
      instance->fadeTimeSec = static_cast<float>(v) / 1000.0f;
      break;
    case PARAM_STRENGTH:
      SetStrength(instance, v);
      break;
    default:  // PARAM_PRESET
      mse::SelectPreset(instance, v);
      mse::ConfigureFromInstance(instance);
      break;
  }
  return RESULT_OK;
}
