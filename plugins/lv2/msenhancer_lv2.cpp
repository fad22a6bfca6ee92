// The LV2 wrapper: a stereo in/out plugin on top of the six exports.
//
// Controls reach the library through SetParam between blocks, and only when
// a port's value differs from the one it had at the previous block: the
// library keeps its own state, and a preset write restarts the filters. The
// remembered values start as those of a new instance, so an untouched plugin
// leaves the instance as InitEffect made it.
//
// Within one block the changes go in this order: fade time, preset,
// strength, enabled. A preset sets the library's strength to the preset's
// own (derived) value; the strength port is sent only when it moves itself,
// so after a preset change the preset's strength holds until the strength
// port is touched. The output port "applied_strength" reports the strength
// in force. The fade time goes first so that a bypass switch in the same
// block uses the new time.
//
// The enabled port is the bypass switch under a fade. On the first block
// after activation there is nothing to fade from: a plugin that starts
// disabled is bypassed at once.
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "msenhancer.h"

namespace {

constexpr char kUri[] = "urn:msenhancer:lv2";

enum Port : uint32_t {
  kInLeft,
  kInRight,
  kOutLeft,
  kOutRight,
  kEnabled,
  kPreset,
  kStrength,
  kFadeTime,
  kAppliedStrength,
  kPortCount
};

// The values of a new instance (InitEffect) and the port ranges of the .ttl.
constexpr int32_t kDefaultPreset = 2, kLastPreset = 4;
constexpr int32_t kDefaultStrength = 72, kMinStrength = 1, kMaxStrength = 100;
constexpr int32_t kDefaultFadeMs = 200, kMaxFadeMs = 5000;

struct Plugin {
  EffectInstance* effect;
  uint32_t sampleRate;
  const float* in[2];
  float* out[2];
  const float* enabled;
  const float* preset;
  const float* strength;
  const float* fadeTime;
  float* appliedStrength;
  // What the library was last told, or holds from InitEffect/ReinitEffect.
  int32_t sentPreset, sentStrength, sentFadeMs;
  bool sentEnabled;
  bool firstBlock;
};

// A port value as a whole number in [lo, hi], rounded to nearest; a NaN
// leaves the setting as it stands. Clamping in float first keeps the
// conversion defined for any value a host may write.
int32_t Whole(float v, int32_t lo, int32_t hi, int32_t current) {
  if (std::isnan(v)) return current;
  if (v <= static_cast<float>(lo)) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(std::lround(v));
}

void Send(Plugin* p, uint32_t id, int32_t value) { SetParam(p->effect, id, &value); }

void ApplyControls(Plugin* p) {
  const int32_t fadeMs = Whole(*p->fadeTime, 0, kMaxFadeMs, p->sentFadeMs);
  if (fadeMs != p->sentFadeMs) Send(p, PARAM_FADE_TIME, p->sentFadeMs = fadeMs);

  const int32_t preset = Whole(*p->preset, 0, kLastPreset, p->sentPreset);
  if (preset != p->sentPreset) Send(p, PARAM_PRESET, p->sentPreset = preset);

  const int32_t strength = Whole(*p->strength, kMinStrength, kMaxStrength, p->sentStrength);
  if (strength != p->sentStrength) Send(p, PARAM_STRENGTH, p->sentStrength = strength);

  // lv2:toggled: above zero is on, zero or below off, NaN neither.
  const float on = *p->enabled;
  const bool enabled = std::isnan(on) ? p->sentEnabled : on > 0.0f;
  if (enabled != p->sentEnabled) {
    p->sentEnabled = enabled;
    Send(p, PARAM_BYPASS, (enabled ? 0 : 1) | (p->firstBlock ? 0 : BYPASS_WITH_FADE));
  }
  p->firstBlock = false;
}

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const*) {
  if (!(rate >= 1.0 && rate <= 4294967295.0)) return nullptr;
  auto* p = static_cast<Plugin*>(std::calloc(1, sizeof(Plugin)));
  if (p == nullptr) return nullptr;
  p->sampleRate = static_cast<uint32_t>(std::llround(rate));
  p->effect = InitEffect(32, 2, 0, p->sampleRate);
  if (p->effect == nullptr) {
    std::free(p);
    return nullptr;
  }
  p->sentPreset = kDefaultPreset;
  p->sentStrength = kDefaultStrength;
  p->sentFadeMs = kDefaultFadeMs;
  p->sentEnabled = true;
  p->firstBlock = true;
  return p;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* p = static_cast<Plugin*>(handle);
  switch (port) {
    case kInLeft: p->in[0] = static_cast<const float*>(data); break;
    case kInRight: p->in[1] = static_cast<const float*>(data); break;
    case kOutLeft: p->out[0] = static_cast<float*>(data); break;
    case kOutRight: p->out[1] = static_cast<float*>(data); break;
    case kEnabled: p->enabled = static_cast<const float*>(data); break;
    case kPreset: p->preset = static_cast<const float*>(data); break;
    case kStrength: p->strength = static_cast<const float*>(data); break;
    case kFadeTime: p->fadeTime = static_cast<const float*>(data); break;
    case kAppliedStrength: p->appliedStrength = static_cast<float*>(data); break;
    default: break;
  }
}

// Activation restarts the stream: filters from silence, no bypass, no fade,
// the default fade time; preset and strength stay. On the first activation
// this leaves the instance exactly as InitEffect made it.
void Activate(LV2_Handle handle) {
  auto* p = static_cast<Plugin*>(handle);
  ReinitEffect(p->effect, 32, 2, 0, p->sampleRate);
  p->sentFadeMs = kDefaultFadeMs;
  p->sentEnabled = true;
  p->firstBlock = true;
}

void Run(LV2_Handle handle, uint32_t frames) {
  auto* p = static_cast<Plugin*>(handle);
  ApplyControls(p);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t left = frames - done;
    const uint16_t n = left < MAX_BLOCK_FRAMES ? static_cast<uint16_t>(left) : MAX_BLOCK_FRAMES;
    const float* in[2] = {p->in[0] + done, p->in[1] + done};
    float* out[2] = {p->out[0] + done, p->out[1] + done};
    Process(in, out, p->effect, n);
    done += n;
  }
  if (p->appliedStrength != nullptr) {
    *p->appliedStrength = static_cast<float>(GetParam(p->effect, PARAM_STRENGTH));
  }
}

void Cleanup(LV2_Handle handle) {
  auto* p = static_cast<Plugin*>(handle);
  Deallocate(p->effect);
  std::free(p);
}

const void* ExtensionData(const char*) { return nullptr; }

constexpr LV2_Descriptor kDescriptor = {
    kUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
