// Drives the plugin through its LV2 descriptor, as a host does (dlopen,
// instantiate, connect_port, activate, run), and holds its output against
// the library driven directly with the parameter calls that the port changes
// stand for.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "msenhancer.h"

namespace {

constexpr double kRate = 48000;
constexpr char kUri[] = "urn:msenhancer:lv2";

enum Port : uint32_t {
  kInLeft, kInRight, kOutLeft, kOutRight, kEnabled, kPreset, kStrength, kFadeTime,
  kAppliedStrength, kPortCount
};

struct Stereo {
  std::vector<float> left, right;
  size_t size() const { return left.size(); }
};

bool operator==(const Stereo& a, const Stereo& b) {
  return a.size() == b.size() &&
         std::memcmp(a.left.data(), b.left.data(), a.size() * sizeof(float)) == 0 &&
         std::memcmp(a.right.data(), b.right.data(), a.size() * sizeof(float)) == 0;
}

// Two tones with a little noise, different on the two channels.
Stereo Signal(size_t frames, double leftHz = 440, double rightHz = 660) {
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  uint32_t seed = 1;
  for (size_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / kRate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
    s.left[j] = static_cast<float>(0.5 * std::sin(2 * M_PI * leftHz * t) + noise);
    s.right[j] = static_cast<float>(0.4 * std::sin(2 * M_PI * rightHz * t + 0.5) - noise);
  }
  return s;
}

// A port change before block `block` of the plugin run.
struct Event {
  size_t block;
  uint32_t port;
  float value;
};

// A library call before block `block` of the reference run.
struct Call {
  size_t block;
  uint32_t id;  // a parameter id, or kReinit
  int32_t value;
};

// Not a parameter id: stands for ReinitEffect with the plugin's format.
constexpr uint32_t kReinit = 0;
// Not a port: stands for deactivate and activate again.
constexpr uint32_t kReactivate = kPortCount;

// The library on its own: a new instance, planar blocks of `block` frames
// (cut at MAX_BLOCK_FRAMES), the calls in the order listed.
Stereo Reference(const Stereo& in, size_t block, const std::vector<Call>& calls) {
  EffectInstance* fx = InitEffect(32, 2, 0, static_cast<uint32_t>(kRate));
  Stereo out = in;
  for (size_t b = 0, start = 0; start < in.size(); ++b, start += block) {
    for (const Call& c : calls) {
      if (c.block != b) continue;
      if (c.id == kReinit) {
        ReinitEffect(fx, 32, 2, 0, static_cast<uint32_t>(kRate));
      } else {
        SetParam(fx, c.id, &c.value);
      }
    }
    const size_t end = std::min(in.size(), start + block);
    for (size_t at = start; at < end; at += MAX_BLOCK_FRAMES) {
      const size_t n = std::min<size_t>(end - at, MAX_BLOCK_FRAMES);
      float* channels[2] = {out.left.data() + at, out.right.data() + at};
      Process(channels, channels, fx, static_cast<uint16_t>(n));
    }
  }
  Deallocate(fx);
  return out;
}

const LV2_Descriptor* Descriptor() {
  static void* module = dlopen(MSE_LV2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
  return entry != nullptr ? entry(0) : nullptr;
}

// One plugin instance with its control ports at their defaults, activated.
class Host {
 public:
  Host() : d_(Descriptor()) {
    handle_ = d_->instantiate(d_, kRate, "", nullptr);
    for (uint32_t p = kEnabled; p < kPortCount; ++p) d_->connect_port(handle_, p, &controls_[p]);
    d_->activate(handle_);
  }
  ~Host() {
    Deactivate();
    d_->cleanup(handle_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  float& control(uint32_t port) { return controls_[port]; }
  void Reactivate() {
    Deactivate();
    d_->activate(handle_);
  }

  // Runs in[start, start + n) into out, through buffers that end in guard
  // samples the plugin must leave alone.
  void Run(const Stereo& in, Stereo& out, size_t start, size_t n) {
    const float guard = -12345.0f;
    std::vector<float> buffers[4];
    const float* sources[4] = {in.left.data(), in.right.data(), nullptr, nullptr};
    for (int k = 0; k < 4; ++k) {
      buffers[k].assign(n + 16, guard);
      if (sources[k] != nullptr) std::copy_n(sources[k] + start, n, buffers[k].begin());
      d_->connect_port(handle_, k, buffers[k].data());
    }
    d_->run(handle_, static_cast<uint32_t>(n));
    std::copy_n(buffers[2].begin(), n, out.left.begin() + start);
    std::copy_n(buffers[3].begin(), n, out.right.begin() + start);
    for (int k = 0; k < 4; ++k) {
      for (size_t j = n; j < n + 16; ++j) ASSERT_EQ(buffers[k][j], guard) << "port " << k;
    }
  }

  // Input and output ports on the same memory.
  void RunInPlace(float* left, float* right, size_t n) {
    d_->connect_port(handle_, kInLeft, left);
    d_->connect_port(handle_, kOutLeft, left);
    d_->connect_port(handle_, kInRight, right);
    d_->connect_port(handle_, kOutRight, right);
    d_->run(handle_, static_cast<uint32_t>(n));
  }

  // The whole input in blocks of `block` frames, events applied before their block.
  Stereo Render(const Stereo& in, size_t block, const std::vector<Event>& events = {}) {
    Stereo out = in;
    for (size_t b = 0, start = 0; start < in.size(); ++b, start += block) {
      for (const Event& e : events) {
        if (e.block != b) continue;
        if (e.port == kReactivate) {
          Reactivate();
        } else {
          controls_[e.port] = e.value;
        }
      }
      Run(in, out, start, std::min(block, in.size() - start));
    }
    return out;
  }

 private:
  void Deactivate() {
    if (d_->deactivate != nullptr) d_->deactivate(handle_);
  }

  const LV2_Descriptor* d_;
  LV2_Handle handle_;
  float controls_[kPortCount] = {0, 0, 0, 0, 1, 2, 72, 200, -1};
};

TEST(Lv2Descriptor, OnePluginThatRefusesAnUnusableRate) {
  const LV2_Descriptor* d = Descriptor();
  ASSERT_NE(d, nullptr) << dlerror();
  EXPECT_STREQ(d->URI, kUri);
  void* module = dlopen(MSE_LV2_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
  EXPECT_EQ(entry(1), nullptr);
  dlclose(module);
  for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e12}) {
    EXPECT_EQ(d->instantiate(d, rate, "", nullptr), nullptr) << rate;
  }
}

// An untouched plugin is a new instance, whatever block lengths the host
// uses; blocks above MAX_BLOCK_FRAMES are split.
TEST(Lv2Plugin, UntouchedIsANewInstanceForAnyBlockLength) {
  const Stereo in = Signal(9000);
  const Stereo expected = Reference(in, MAX_BLOCK_FRAMES, {});
  // Sending the default strength again would already show in the output.
  ASSERT_FALSE(Reference(in, MAX_BLOCK_FRAMES, {{0, PARAM_STRENGTH, 72}}) == expected);
  for (size_t block : {1, 63, 1023, 1024, 1025, 2048, 4100, 9000}) {
    Host host;
    EXPECT_TRUE(host.Render(in, block) == expected) << "block " << block;
    EXPECT_EQ(host.control(kAppliedStrength), 72.0f);
  }
}

TEST(Lv2Plugin, InPlaceBuffersGiveTheSameOutput) {
  const Stereo in = Signal(5000);
  Host host;
  Stereo out = in;
  for (size_t start = 0; start < out.size(); start += 1500) {
    host.RunInPlace(out.left.data() + start, out.right.data() + start,
                    std::min<size_t>(1500, out.size() - start));
  }
  EXPECT_TRUE(out == Reference(in, MAX_BLOCK_FRAMES, {}));
}

struct PortCase {
  const char* name;
  std::vector<Event> events;
  std::vector<Call> calls;  // what the events must amount to, in order
  float appliedStrength;    // read back on the output port at the end
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kFadeOn = BYPASS_WITH_FADE | 1, kFadeOff = BYPASS_WITH_FADE;

// Each port change reaches the library once, in the order fade time, preset,
// strength, enabled, on the block where the port moved. A preset re-sent on
// a later block would restart the filters and show in the output.
TEST(Lv2Plugin, PortChangesBecomeOneParameterCallEach) {
  const PortCase cases[] = {
      {"strength", {{2, kStrength, 50}}, {{2, PARAM_STRENGTH, 50}}, 50},
      {"strength and back", {{1, kStrength, 30}, {4, kStrength, 72}},
       {{1, PARAM_STRENGTH, 30}, {4, PARAM_STRENGTH, 72}}, 72},
      {"preset keeps its own strength", {{3, kPreset, 3}}, {{3, PARAM_PRESET, 3}}, 90},
      {"preset then strength in one block", {{1, kStrength, 40}, {1, kPreset, 0}},
       {{1, PARAM_PRESET, 0}, {1, PARAM_STRENGTH, 40}}, 40},
      {"preset back to the default", {{1, kPreset, 4}, {6, kPreset, 2}},
       {{1, PARAM_PRESET, 4}, {6, PARAM_PRESET, 2}}, 72},
      {"rounded and clamped",
       {{1, kStrength, 150}, {2, kPreset, 3.6f}, {3, kStrength, 0.2f}, {4, kPreset, -3},
        {5, kStrength, 1.4f}, {6, kStrength, 99.5f}, {7, kPreset, 1e30f}},
       {{1, PARAM_STRENGTH, 100}, {2, PARAM_PRESET, 4}, {3, PARAM_STRENGTH, 1},
        {4, PARAM_PRESET, 0}, {6, PARAM_STRENGTH, 100}, {7, PARAM_PRESET, 4}},
       90},
      {"NaN leaves a setting as it stands",
       {{1, kStrength, kNaN}, {2, kPreset, kNaN}, {3, kEnabled, kNaN}, {4, kFadeTime, kNaN},
        {5, kStrength, 60}},
       {{5, PARAM_STRENGTH, 60}}, 60},
      {"disable and enable under a fade of the port's time",
       {{1, kFadeTime, 50}, {2, kEnabled, 0}, {9, kEnabled, 1}},
       {{1, PARAM_FADE_TIME, 50}, {2, PARAM_BYPASS, kFadeOn}, {9, PARAM_BYPASS, kFadeOff}},
       72},
      {"fade time and switch in one block", {{3, kEnabled, 0}, {3, kFadeTime, 20}},
       {{3, PARAM_FADE_TIME, 20}, {3, PARAM_BYPASS, kFadeOn}}, 72},
      {"disabled from the start is bypassed at once", {{0, kEnabled, 0}, {5, kEnabled, 1}},
       {{0, PARAM_BYPASS, 1}, {5, PARAM_BYPASS, kFadeOff}}, 72},
      {"reactivation restarts and re-sends what it reset",
       {{1, kStrength, 40}, {2, kFadeTime, 100}, {3, kEnabled, 0}, {8, kReactivate, 0}},
       {{1, PARAM_STRENGTH, 40}, {2, PARAM_FADE_TIME, 100}, {3, PARAM_BYPASS, kFadeOn},
        {8, kReinit, 0}, {8, PARAM_FADE_TIME, 100}, {8, PARAM_BYPASS, 1}},
       40},
  };
  const size_t block = 512;
  const Stereo in = Signal(20 * block);
  const Stereo untouched = Reference(in, block, {});
  for (const PortCase& c : cases) {
    const Stereo expected = Reference(in, block, c.calls);
    ASSERT_FALSE(expected == untouched) << c.name << ": the calls must show in the output";
    Host host;
    EXPECT_TRUE(host.Render(in, block, c.events) == expected) << c.name;
    EXPECT_EQ(host.control(kAppliedStrength), c.appliedStrength) << c.name;
  }
}

float LargestStep(const std::vector<float>& x, size_t from, size_t to) {
  float largest = 0;
  for (size_t j = from + 1; j < to; ++j) largest = std::max(largest, std::fabs(x[j] - x[j - 1]));
  return largest;
}

// Switching the enabled port off fades the effect down to silence and the
// untouched input back up: the output changes from sample to sample by no
// more than the signals on either side do, where a hard switch steps.
TEST(Lv2Plugin, DisablingFadesWithoutAStep) {
  const size_t block = 256, start = 10 * block;
  const size_t fade = 9600;  // 200 ms at 48 kHz, down and up again
  const Stereo in = Signal(start + fade + 4 * block, 1000, 1500);
  const Stereo wet = Reference(in, block, {});
  Host host;
  const Stereo out = host.Render(in, block, {{10, kEnabled, 0}});

  // Before the switch the effect, after the fade the input, bit for bit.
  const size_t after = start + fade + block;
  const Stereo hard = Reference(in, block, {{10, PARAM_BYPASS, 1}});
  for (size_t j = 0; j < in.size(); ++j) {
    const Stereo& side = j < start ? wet : in;
    if (j >= start && j < after) continue;
    ASSERT_EQ(out.left[j], side.left[j]) << j;
    ASSERT_EQ(out.right[j], side.right[j]) << j;
  }
  // Somewhere in the middle both channels go through silence.
  bool silent = false;
  for (size_t j = start; j < after && !silent; ++j) silent = out.left[j] == 0 && out.right[j] == 0;
  EXPECT_TRUE(silent);

  const std::vector<float>* pairs[][3] = {{&out.left, &wet.left, &in.left},
                                          {&out.right, &wet.right, &in.right}};
  for (auto& [o, w, d] : pairs) {
    // The gain moves by 1/4800 a frame; the signal stays below 1.
    const float bound = std::max(LargestStep(*w, 0, start + 1), LargestStep(*d, start, after)) +
                        2.0f / 4800;
    EXPECT_LE(LargestStep(*o, 0, in.size()), bound);
  }
  // The fixture shows a step: the same switch made at once exceeds it.
  EXPECT_GT(LargestStep(hard.left, start - 1, start + 1),
            std::max(LargestStep(wet.left, 0, start + 1), LargestStep(in.left, start, after)) +
                2.0f / 4800);
}

}  // namespace
