// The LV2 wrapper: a stereo in/out plugin on top of the six exports.
//
// The sound is a function of the port values, whatever order they are
// written in and whatever a host restores. The ports are read at the start
// of each run; what they ask for is put in force as a whole:
//   preset       a change restarts the filters (PARAM_PRESET);
//   strength     0 leaves the preset's own strength in force; 1 to 100 is
//                sent after every preset change, so it holds under any preset;
//                going back to 0 sends the preset again, which restores its
//                own side gain exactly;
//   input_gain   dB, the input scaled before the library.
// An untouched plugin sends nothing and runs exactly as a new instance.
//
// A change of these three, while the effect is heard, is made under a short
// fade of the plugin's own: the output falls to silence over kDipSeconds,
// the change is made after the silent frame, and the output rises again over
// the same time. A change during the fall is taken along to its bottom; one
// during the rise turns it back down from where it stands. On the first run
// after activation, while the library's bypass is in force, and at the bottom
// itself (the last frame out was silent: a fall that ended with the previous
// run, or a restart), changes are made at once.
//
// The other two ports go to the library at once, and only when they move:
// fade_time (the bypass fade's length; 0 is the default 200 ms, so that a
// host that starts every control at 0 still switches without a click) first,
// so that a bypass switch in the same run uses the new time, then enabled
// (the bypass under a fade; on the first run after activation there is
// nothing to fade from, so a plugin that starts disabled is bypassed at
// once).
//
// A NaN or an infinity from the host stays in the filters' histories and
// turns every later output sample non-finite; a finite sample near the float
// maximum, or one that the input gain takes beyond it, can give a single
// infinite frame. A block with any output frame that is not finite is
// therefore replaced by silence, the filters restart (PARAM_REFRESH, which
// keeps the preset, the strength and the bypass) and the output rises again
// as after a change's fade.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "host/presets.h"  // the presets' table, header-only, as the tool takes it
#include "lv2_ports.h"  // enum Port, from plugins/lv2/ports.cmake
#include "msenhancer.h"

namespace {

constexpr char kUri[] = "urn:msenhancer:lv2";

// The values of a new instance (InitEffect) and the port ranges of the .ttl.
constexpr int32_t kDefaultPreset = mse::kDefaultPreset, kLastPreset = mse::kPresetCount - 1;
constexpr int32_t kPresetsOwn = 0, kMaxStrength = 100;
constexpr int32_t kDefaultFadeMs = 200, kMaxFadeMs = 5000;
constexpr float kMinGainDb = -30.0f, kMaxGainDb = 6.0f;

// Each half of the fade around a change: frames = llround(rate * kDipSeconds).
constexpr double kDipSeconds = 0.005;

// What the preset, strength and input_gain ports ask for.
struct Sound {
  int32_t preset = kDefaultPreset;
  int32_t strength = kPresetsOwn;
  float gainDb = 0.0f;
  bool operator==(const Sound& o) const {
    return preset == o.preset && strength == o.strength && gainDb == o.gainDb;
  }
};

struct Plugin {
  EffectInstance* effect;
  uint32_t sampleRate;
  const float* in[2];
  float* out[2];
  const float* enabled;
  const float* preset;
  const float* strength;
  const float* fadeTime;
  const float* inputGain;
  float* appliedStrength;
  Sound requested;  // the ports' last readable values
  Sound applied;    // in force
  double gain;      // linear input gain of `applied`
  // What the library was last told, or holds from InitEffect/ReinitEffect.
  int32_t sentFadeMs;
  bool sentEnabled;
  bool firstRun;
  // The fade around a change: gain dipLevel / dipFrames, moving by one step
  // a frame in dipDirection (-1 falling, +1 rising, 0 steady at full).
  // Falling means dipLevel > 0: a fall ends where it reaches 0.
  uint32_t dipFrames, dipLevel;
  int dipDirection;
  float scratch[2][MAX_BLOCK_FRAMES];  // the input after its gain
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

// dB to a linear factor: 10^(dB / 20) in double precision from the port's
// float. 0 dB is exactly 1.
double LinearGain(float db) { return std::pow(10.0, static_cast<double>(db) / 20.0); }

void Send(Plugin* p, uint32_t id, int32_t value) { SetParam(p->effect, id, &value); }

void Apply(Plugin* p, const Sound& s) {
  const Sound& was = p->applied;
  const bool preset = s.preset != was.preset || (s.strength == kPresetsOwn && was.strength != kPresetsOwn);
  if (preset) Send(p, PARAM_PRESET, s.preset);
  if (s.strength != kPresetsOwn && (preset || s.strength != was.strength)) {
    Send(p, PARAM_STRENGTH, s.strength);
  }
  if (s.gainDb != was.gainDb) p->gain = LinearGain(s.gainDb);
  p->applied = s;
}

void ReadPorts(Plugin* p) {
  int32_t fadeMs = Whole(*p->fadeTime, 0, kMaxFadeMs, p->sentFadeMs);
  if (fadeMs == 0) fadeMs = kDefaultFadeMs;
  if (fadeMs != p->sentFadeMs) Send(p, PARAM_FADE_TIME, p->sentFadeMs = fadeMs);

  // As LV2 reads lv2:enabled: above zero is on, zero or below off; NaN neither.
  const float on = *p->enabled;
  const bool enabled = std::isnan(on) ? p->sentEnabled : on > 0.0f;
  if (enabled != p->sentEnabled) {
    p->sentEnabled = enabled;
    Send(p, PARAM_BYPASS, (enabled ? 0 : 1) | (p->firstRun ? 0 : BYPASS_WITH_FADE));
  }

  Sound& r = p->requested;
  r.preset = Whole(*p->preset, 0, kLastPreset, r.preset);
  r.strength = Whole(*p->strength, kPresetsOwn, kMaxStrength, r.strength);
  if (!std::isnan(*p->inputGain)) r.gainDb = std::clamp(*p->inputGain, kMinGainDb, kMaxGainDb);
  if (r == p->applied || p->dipDirection < 0) return;
  if (p->firstRun || p->dipLevel == 0 || GetParam(p->effect, PARAM_BYPASS) == 1) {
    Apply(p, r);  // nothing of the effect is heard
  } else {
    p->dipDirection = -1;
  }
}

// n frames from the host's buffers at `done` through the library.
void ProcessFrames(Plugin* p, uint32_t done, uint16_t n) {
  float* out[2] = {p->out[0] + done, p->out[1] + done};
  if (p->gain == 1.0) {
    const float* in[2] = {p->in[0] + done, p->in[1] + done};
    Process(in, out, p->effect, n);
    return;
  }
  // The input times the gain, before the library: the product in double
  // precision, rounded once to single (as enhance --gain does).
  for (int c = 0; c < 2; ++c) {
    for (uint16_t j = 0; j < n; ++j)
      p->scratch[c][j] = static_cast<float>(static_cast<double>(p->in[c][done + j]) * p->gain);
  }
  float* in[2] = {p->scratch[0], p->scratch[1]};
  Process(in, out, p->effect, n);
}

// Whether the n frames of both outputs at `done` are all finite. The
// exponent field of |x| is all ones (0x7f800000..0x7fffffff) for an infinity
// or a NaN alone, so adding one unit of exponent (0x00800000) carries into
// the sign bit exactly for those: integer operations without branches, which
// the compiler vectorises, both channels in one pass.
uint32_t Carry(float x) { return (std::bit_cast<uint32_t>(x) & 0x7fffffffu) + 0x00800000u; }
bool Finite(const Plugin* p, uint32_t done, uint32_t n) {
  const float* left = p->out[0];
  const float* right = p->out[1];
  uint32_t carries = 0;
  for (uint32_t j = done; j < done + n; ++j) carries |= Carry(left[j]) | Carry(right[j]);
  return (carries & 0x80000000u) == 0;
}

// Moves the fade over n frames of output at `done`; n never passes the
// bottom. At the bottom the requested sound is put in force.
void Dip(Plugin* p, uint32_t done, uint32_t n) {
  const float frames = static_cast<float>(p->dipFrames);
  for (uint32_t j = 0; j < n && p->dipDirection != 0; ++j) {
    p->dipLevel = p->dipDirection < 0 ? p->dipLevel - 1 : p->dipLevel + 1;
    const float g = static_cast<float>(p->dipLevel) / frames;
    p->out[0][done + j] *= g;
    p->out[1][done + j] *= g;
    if (p->dipLevel == 0) {
      Apply(p, p->requested);
      p->dipDirection = 1;
    } else if (p->dipLevel == p->dipFrames) {
      p->dipDirection = 0;
    }
  }
}

// After n frames at `done` not all finite: silence for them, the
// filters restarted with the requested sound in force, and the rise of a
// fade to follow.
void Restart(Plugin* p, uint32_t done, uint32_t n) {
  std::fill_n(p->out[0] + done, n, 0.0f);
  std::fill_n(p->out[1] + done, n, 0.0f);
  Apply(p, p->requested);
  SetParam(p->effect, PARAM_REFRESH, nullptr);
  p->dipLevel = 0;
  p->dipDirection = 1;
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
  p->requested = p->applied = Sound{};
  p->gain = 1.0;
  p->sentFadeMs = kDefaultFadeMs;
  p->sentEnabled = true;
  p->firstRun = true;
  p->dipFrames = static_cast<uint32_t>(std::max(1LL, std::llround(rate * kDipSeconds)));
  p->dipLevel = p->dipFrames;
  p->dipDirection = 0;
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
    case kInputGain: p->inputGain = static_cast<const float*>(data); break;
    default: break;
  }
}

// Activation restarts the stream: filters from silence, no bypass, no fade,
// the default fade time; preset, strength and input gain stay. On the first
// activation this leaves the instance exactly as InitEffect made it.
void Activate(LV2_Handle handle) {
  auto* p = static_cast<Plugin*>(handle);
  ReinitEffect(p->effect, 32, 2, 0, p->sampleRate);
  p->sentFadeMs = kDefaultFadeMs;
  p->sentEnabled = true;
  p->firstRun = true;
  p->dipLevel = p->dipFrames;
  p->dipDirection = 0;
}

void Run(LV2_Handle handle, uint32_t frames) {
  auto* p = static_cast<Plugin*>(handle);
  ReadPorts(p);
  p->firstRun = false;
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min<uint32_t>(frames - done, MAX_BLOCK_FRAMES);
    if (p->dipDirection < 0) n = std::min(n, p->dipLevel);  // end at the bottom
    ProcessFrames(p, done, static_cast<uint16_t>(n));
    if (Finite(p, done, n)) {
      Dip(p, done, n);
    } else {
      Restart(p, done, n);
    }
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
