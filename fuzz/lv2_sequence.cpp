// One fuzz input decoded into a host's life with the LV2 plugin, with the
// plugin's promises checked after every run. Shared by the libFuzzer target
// and the plain replay driver.
//
// Input layout (every field little-endian, missing bytes read as 0): a rate
// selector, then up to kMaxSteps steps, each an opcode byte and its
// arguments:
//   run         frames (a selector: the lengths hosts use and those that
//               divide the 5 ms dip, or 1 to 8192), buffer layout, signal;
//   port write  a control port and its value (in range, fractional, out of
//               range, NaN, any bit pattern);
//   reactivate  deactivate and activate.
// The plugin is instantiated and activated first and cleaned up last.
//
// Every run must return, stay inside its buffers (AddressSanitizer watches
// their edges) and write finite output. A reference instance of the library,
// driven through its public header with what the ports ask for, is in step
// with the plugin from the first run after an activation until a preset,
// strength or input gain change (its fade is in flight from then on) or a
// block the effect cannot render finitely (the plugin restarts its filters);
// in step, the plugin's output and its applied_strength port are the
// reference's, bit for bit.
#include "fuzz/lv2_sequence.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "lv2_ports.h"
#include "msenhancer.h"
#include "tests/support/hostile_floats.h"

namespace msefuzz {
namespace {

using msetest::HostileValue;
using msetest::kHostileFloatCount;

constexpr int kMaxSteps = 48;
constexpr size_t kMaxFrames = 1 << 16;  // over all runs of one input
constexpr uint32_t kLargestRun = 8192;

constexpr uint32_t kControlPorts[] = {kEnabled, kPreset, kStrength, kFadeTime, kInputGain};

// Run lengths: 5 ms at 48 kHz is 240 frames, at 44.1 kHz 221, at 96 kHz 480.
constexpr uint32_t kRunLengths[] = {1,   2,   16,  48,  80,   120,  240,  480,  221,  64,
                                    128, 256, 512, 960, 1023, 1024, 1025, 2048, 4096, 8192};
constexpr uint32_t kRates[] = {48000, 44100, 96000, 8000, 192000, 1, 0};
// Port values a host writes: whole numbers and halves around every port's
// range, and what no range holds.
constexpr float kValues[] = {0,   1,    2,    3,    4,    5,    -1,  0.5f, 2.5f, 3.49f,
                             10,  50,   72,   99.5f, 100, 101,  200, 5000, 6000, 6,
                             6.5f, -6,  -30,  -31,  1e30f, -1e30f};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

void Expect(bool ok, const char* what) {
  if (!ok) Fail(what);
}

bool AllFinite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// A port value as a whole number in [lo, hi], rounded half away from zero;
// NaN keeps `current`.
int32_t Whole(float v, int32_t lo, int32_t hi, int32_t current) {
  if (std::isnan(v)) return current;
  const float clamped = std::min(std::max(v, static_cast<float>(lo)), static_cast<float>(hi));
  return static_cast<int32_t>(std::lround(clamped));
}

// What the ports ask for, as the plugin's documentation reads them.
struct Settings {
  bool enabled = true;
  int32_t fadeMs = 200;  // fade_time 0 stands for 200
  int32_t preset = 2;
  int32_t strength = 0;  // 0: the preset's own
  float gainDb = 0;

  void Read(const float* ports) {
    if (!std::isnan(ports[kEnabled])) enabled = ports[kEnabled] > 0;
    fadeMs = Whole(ports[kFadeTime], 0, 5000, fadeMs);
    if (fadeMs == 0) fadeMs = 200;
    preset = Whole(ports[kPreset], 0, 4, preset);
    strength = Whole(ports[kStrength], 0, 100, strength);
    if (!std::isnan(ports[kInputGain])) {
      gainDb = std::min(std::max(ports[kInputGain], -30.0f), 6.0f);
    }
  }
  bool SameSound(const Settings& o) const {
    return preset == o.preset && strength == o.strength && gainDb == o.gainDb;
  }
};

// The library on its own, told what the ports ask for.
class Reference {
 public:
  ~Reference() {
    if (fx_ != nullptr) Deallocate(fx_);
  }

  bool inStep() const { return inStep_; }
  void LoseStep() { inStep_ = false; }

  // A new instance with every setting made at once, as on the first run
  // after an activation.
  void Start(uint32_t rate, const Settings& s) {
    if (fx_ != nullptr) Deallocate(fx_);
    fx_ = InitEffect(32, 2, 0, rate);
    Expect(fx_ != nullptr, "the library takes the rate the plugin took");
    Set(PARAM_FADE_TIME, s.fadeMs);
    if (!s.enabled) Set(PARAM_BYPASS, 1);
    if (s.preset != 2) Set(PARAM_PRESET, s.preset);
    if (s.strength != 0) Set(PARAM_STRENGTH, s.strength);
    gain_ = std::pow(10.0, static_cast<double>(s.gainDb) / 20.0);
    settings_ = s;
    inStep_ = true;
  }

  // A later run: fade time and the bypass switch follow at once; any other
  // change fades in the plugin, out of the reference's reach.
  void Follow(const Settings& s) {
    if (!inStep_) return;
    if (!s.SameSound(settings_)) {
      inStep_ = false;
      return;
    }
    if (s.fadeMs != settings_.fadeMs) Set(PARAM_FADE_TIME, s.fadeMs);
    if (s.enabled != settings_.enabled) Set(PARAM_BYPASS, (s.enabled ? 0 : 1) | BYPASS_WITH_FADE);
    settings_ = s;
  }

  // The input times the gain (the product in double, rounded to float),
  // through the library in blocks of at most MAX_BLOCK_FRAMES.
  void Render(const std::vector<float> (&in)[2], std::vector<float> (&out)[2]) {
    const size_t n = in[0].size();
    for (int c = 0; c < 2; ++c) {
      out[c].resize(n);
      for (size_t j = 0; j < n; ++j) {
        out[c][j] = static_cast<float>(static_cast<double>(in[c][j]) * gain_);
      }
    }
    for (size_t at = 0; at < n; at += MAX_BLOCK_FRAMES) {
      float* block[2] = {out[0].data() + at, out[1].data() + at};
      Process(block, block, fx_, static_cast<uint16_t>(std::min<size_t>(n - at, MAX_BLOCK_FRAMES)));
    }
  }

  int32_t Strength() const { return GetParam(fx_, PARAM_STRENGTH); }

 private:
  void Set(uint32_t id, int32_t value) {
    Expect(SetParam(fx_, id, &value) == RESULT_OK, "the library takes the setting");
  }

  EffectInstance* fx_ = nullptr;
  Settings settings_;
  double gain_ = 1;
  bool inStep_ = false;
};

// Uniform in [-1, 1).
float Unit(Noise& noise) {
  return static_cast<float>(static_cast<int32_t>(noise.Next())) / 2147483648.0f;
}

class Session {
 public:
  Session(Reader& r, const LV2_Descriptor* d) : r_(r), d_(d) {}

  void Run() {
    rate_ = DecodeRate();
    handle_ = d_->instantiate(d_, rate_, "", nullptr);
    if (handle_ == nullptr) {
      EffectInstance* fx = rate_ >= 1 ? InitEffect(32, 2, 0, rate_) : nullptr;
      if (fx != nullptr) Deallocate(fx);
      Expect(fx == nullptr, "the plugin takes every rate from 1 Hz that the library takes");
      return;
    }
    ports_[kEnabled] = 1;
    ports_[kPreset] = 2;
    ports_[kFadeTime] = 200;
    for (uint32_t p : kControlPorts) d_->connect_port(handle_, p, &ports_[p]);
    const bool readBack = r_.U8() < 224;
    d_->connect_port(handle_, kAppliedStrength, readBack ? &ports_[kAppliedStrength] : nullptr);
    Activate();
    for (int i = 0; i < kMaxSteps && !r_.Empty() && frames_ < kMaxFrames; ++i) {
      const uint8_t opcode = r_.U8();
      switch (opcode % 8) {
        case 4:
        case 5:
        case 6:
          WritePort();
          break;
        case 7:
          if (d_->deactivate != nullptr) d_->deactivate(handle_);
          Activate();
          break;
        default:
          RunOnce(readBack);
          break;
      }
    }
    if (d_->deactivate != nullptr) d_->deactivate(handle_);
    d_->cleanup(handle_);
  }

 private:
  // Activation leaves the bypass off and the fade time at its default
  // whatever the ports hold; the next run reads them as on the first.
  void Activate() {
    d_->activate(handle_);
    settings_.enabled = true;
    settings_.fadeMs = 200;
    fresh_ = true;
  }

  uint32_t DecodeRate() {
    const uint8_t sel = r_.U8();
    if (sel < 192) return kRates[sel % 4];
    if (sel < 240) return kRates[sel % std::size(kRates)];
    return r_.U32() % 400000;
  }

  uint32_t DecodeFrames() {
    const uint8_t sel = r_.U8();
    if (sel < 160) return kRunLengths[sel % std::size(kRunLengths)];
    return r_.U16() % kLargestRun + 1;
  }

  void WritePort() {
    const uint32_t port = kControlPorts[r_.U8() % std::size(kControlPorts)];
    const uint8_t sel = r_.U8();
    float value;
    if (sel < 128) {
      value = kValues[sel % std::size(kValues)];
    } else if (sel < 192) {
      value = HostileValue(sel % kHostileFloatCount);
    } else {
      const uint32_t bits = r_.U32();
      std::memcpy(&value, &bits, sizeof value);
    }
    ports_[port] = value;
  }

  // Tones, full-scale noise, loud noise or silence, with up to three
  // samples from the hostile list (NaNs, infinities, the float maximum).
  void Fill(std::vector<float> (&in)[2], uint32_t n) {
    const uint8_t sel = r_.U8();
    Noise noise(r_.U8() + 256u * static_cast<uint32_t>(frames_));
    for (int c = 0; c < 2; ++c) {
      in[c].resize(n);
      for (uint32_t j = 0; j < n; ++j) {
        float& x = in[c][j];
        if ((sel & 3) == 0) {
          const double t = static_cast<double>(frames_ + j) / rate_;
          x = static_cast<float>(0.45 * std::sin((c + 2) * 1000.0 * t)) + 0.01f * Unit(noise);
        } else {
          x = (sel & 3) == 1 ? Unit(noise) : (sel & 3) == 2 ? 30000.0f * Unit(noise) : 0.0f;
        }
      }
    }
    const unsigned hostile = (sel >> 2) & 7;
    for (unsigned k = 0; k < hostile && k < 3; ++k) {
      const uint32_t at = r_.U16() % n;
      const uint8_t which = r_.U8();
      in[which & 1][at] = HostileValue((which >> 1) % kHostileFloatCount);
    }
  }

  void RunOnce(bool readBack) {
    const uint32_t n = DecodeFrames();
    const uint8_t layout = r_.U8() % 3;
    std::vector<float> in[2], out[2], expected[2];
    Fill(in, n);

    settings_.Read(ports_);
    if (fresh_) {
      reference_.Start(rate_, settings_);
    } else {
      reference_.Follow(settings_);
    }
    fresh_ = false;
    if (reference_.inStep()) reference_.Render(in, expected);

    // Separate buffers, in place, or each output on the other channel's input.
    std::vector<float> buffers[2] = {in[0], in[1]};
    float* ins[2] = {buffers[0].data(), buffers[1].data()};
    float* outs[2] = {ins[0], ins[1]};
    if (layout == 0) {
      for (int c = 0; c < 2; ++c) {
        out[c].assign(n, -1.0f);
        outs[c] = out[c].data();
      }
    } else if (layout == 2) {
      std::swap(outs[0], outs[1]);
    }
    for (uint32_t p = 0; p < 2; ++p) {
      d_->connect_port(handle_, kInLeft + p, ins[p]);
      d_->connect_port(handle_, kOutLeft + p, outs[p]);
    }
    d_->run(handle_, n);
    frames_ += n;

    std::vector<float> got[2] = {std::vector<float>(outs[0], outs[0] + n),
                                 std::vector<float>(outs[1], outs[1] + n)};
    Expect(AllFinite(got[0]) && AllFinite(got[1]), "every output frame is finite");
    if (!reference_.inStep()) return;
    if (!AllFinite(expected[0]) || !AllFinite(expected[1])) {
      reference_.LoseStep();  // the plugin has restarted its filters
      return;
    }
    for (int c = 0; c < 2; ++c) {
      Expect(std::memcmp(got[c].data(), expected[c].data(), n * sizeof(float)) == 0,
             "in step, the output is the library's bit for bit");
    }
    if (readBack) {
      Expect(ports_[kAppliedStrength] == static_cast<float>(reference_.Strength()),
             "applied_strength is the strength in force");
    }
  }

  Reader& r_;
  const LV2_Descriptor* d_;
  LV2_Handle handle_ = nullptr;
  uint32_t rate_ = 0;
  float ports_[kPortCount] = {};
  Settings settings_;
  Reference reference_;
  bool fresh_ = false;
  size_t frames_ = 0;
};

}  // namespace

void RunLv2Sequence(const uint8_t* data, size_t size) {
  const LV2_Descriptor* d = lv2_descriptor(0);
  Expect(d != nullptr, "lv2_descriptor(0) is the plugin");
  Reader r(data, size);
  Session(r, d).Run();
}

}  // namespace msefuzz
