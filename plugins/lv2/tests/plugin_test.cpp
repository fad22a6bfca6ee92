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
  kAppliedStrength, kInputGain, kPortCount
};

// Each half of the fade around a change of preset, strength or input gain,
// in frames: 5 ms at 48 kHz.
constexpr size_t kDip = 240;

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

// A change in the reference run, before frame `frame`.
struct Call {
  size_t frame;
  uint32_t id;  // a parameter id, kReinit or kGainDb
  int32_t value;
};

// Not parameter ids: ReinitEffect with the plugin's format, and the input
// gain in dB from that frame on.
constexpr uint32_t kReinit = 0, kGainDb = 1;
// Not a port: stands for deactivate and activate again.
constexpr uint32_t kReactivate = kPortCount;

// The input gain: 10^(dB / 20) in double precision.
double Linear(int32_t db) { return std::pow(10.0, db / 20.0); }

// The library on its own: a new instance, planar blocks of `block` frames
// (cut at MAX_BLOCK_FRAMES and where a call falls), the calls in the order
// listed, the input times the gain in force, and the output times `gains`
// where given.
Stereo Reference(const Stereo& in, size_t block, const std::vector<Call>& calls,
                 const std::vector<float>& gains = {}) {
  EffectInstance* fx = InitEffect(32, 2, 0, static_cast<uint32_t>(kRate));
  Stereo out = in;
  double gain = 1;
  for (size_t at = 0; at < in.size();) {
    for (const Call& c : calls) {
      if (c.frame != at) continue;
      if (c.id == kReinit) {
        ReinitEffect(fx, 32, 2, 0, static_cast<uint32_t>(kRate));
      } else if (c.id == kGainDb) {
        gain = Linear(c.value);
      } else {
        SetParam(fx, c.id, &c.value);
      }
    }
    size_t end = std::min({in.size(), (at / block + 1) * block, at + MAX_BLOCK_FRAMES});
    for (const Call& c : calls) {
      if (c.frame > at && c.frame < end) end = c.frame;
    }
    for (size_t j = at; j < end; ++j) {
      out.left[j] = static_cast<float>(in.left[j] * gain);
      out.right[j] = static_cast<float>(in.right[j] * gain);
    }
    float* channels[2] = {out.left.data() + at, out.right.data() + at};
    Process(channels, channels, fx, static_cast<uint16_t>(end - at));
    at = end;
  }
  for (size_t j = 0; j < gains.size(); ++j) {
    out.left[j] *= gains[j];
    out.right[j] *= gains[j];
  }
  Deallocate(fx);
  return out;
}

// The fade around a change seen at frame `start`, with the gain at
// `from` / kDip: down a step a frame to 0, then up from 1 / kDip to 1.
struct Dip {
  size_t start, from = kDip;
  size_t after() const { return start + from; }  // the first frame of the change
};

std::vector<float> Gains(size_t frames, const std::vector<Dip>& dips) {
  std::vector<float> g(frames, 1.0f);
  for (const Dip& d : dips) {
    size_t j = d.start;
    for (size_t level = d.from; level-- > 0; ++j) g[j] = static_cast<float>(level) / kDip;
    for (size_t level = 1; level <= kDip; ++level, ++j) g[j] = static_cast<float>(level) / kDip;
  }
  return g;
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
  float controls_[kPortCount] = {0, 0, 0, 0, 1, 2, 0, 200, -1, 0};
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

// In place, with and without the input gain's own buffer.
TEST(Lv2Plugin, InPlaceBuffersGiveTheSameOutput) {
  const Stereo in = Signal(5000);
  for (int32_t db : {0, -6}) {
    Host host;
    host.control(kInputGain) = static_cast<float>(db);
    Stereo out = in;
    for (size_t start = 0; start < out.size(); start += 1500) {
      host.RunInPlace(out.left.data() + start, out.right.data() + start,
                      std::min<size_t>(1500, out.size() - start));
    }
    EXPECT_TRUE(out == Reference(in, MAX_BLOCK_FRAMES, {{0, kGainDb, db}})) << db << " dB";
  }
}

struct PortCase {
  const char* name;
  std::vector<Event> events;
  std::vector<Call> calls;  // what the events must amount to, in order
  std::vector<Dip> dips;    // the fades around the changes
  float appliedStrength;    // read back on the output port at the end
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kFadeOn = BYPASS_WITH_FADE | 1, kFadeOff = BYPASS_WITH_FADE;
constexpr size_t B = 128;  // frames per block in the table below

// The port values decide the sound: a strength of 1 to 100 is in force under
// every preset, 0 is the preset's own; whatever the order of the changes,
// each reaches the library once. On the first block they are made at once,
// later under a fade down to silence and up again, the change made after the
// silent frame. Fade time and enabled go to the library at once. A call too
// many or too few shows in the output: a preset re-sent restarts the
// filters, a strength re-sent moves the side gain by a unit in the last place.
TEST(Lv2Plugin, PortValuesDecideWhatTheLibraryIsTold) {
  const PortCase cases[] = {
      {"at the start: strength under a preset, either order",
       {{0, kStrength, 72}, {0, kPreset, 3}}, {{0, PARAM_PRESET, 3}, {0, PARAM_STRENGTH, 72}}, {}, 72},
      {"at the start: the preset's own strength", {{0, kPreset, 3}, {0, kStrength, 0}},
       {{0, PARAM_PRESET, 3}}, {}, 90},
      {"at the start: rounded and clamped",
       {{0, kStrength, 150}, {0, kPreset, 3.6f}, {0, kInputGain, 20}},
       {{0, PARAM_PRESET, 4}, {0, PARAM_STRENGTH, 100}, {0, kGainDb, 6}}, {}, 100},
      {"preset", {{4, kPreset, 3}}, {{Dip{4 * B}.after(), PARAM_PRESET, 3}}, {{4 * B}}, 90},
      {"preset with a strength set: the strength again",
       {{0, kStrength, 50}, {6, kPreset, 0}},
       {{0, PARAM_STRENGTH, 50}, {Dip{6 * B}.after(), PARAM_PRESET, 0},
        {Dip{6 * B}.after(), PARAM_STRENGTH, 50}},
       {{6 * B}}, 50},
      {"strength", {{3, kStrength, 100}}, {{Dip{3 * B}.after(), PARAM_STRENGTH, 100}}, {{3 * B}},
       100},
      {"strength back to the preset's own: the preset again",
       {{0, kStrength, 30}, {5, kStrength, 0}},
       {{0, PARAM_STRENGTH, 30}, {Dip{5 * B}.after(), PARAM_PRESET, 2}}, {{5 * B}}, 72},
      {"input gain", {{3, kInputGain, -6}}, {{Dip{3 * B}.after(), kGainDb, -6}}, {{3 * B}}, 72},
      {"preset and strength in one block: one fade", {{3, kStrength, 40}, {3, kPreset, 4}},
       {{Dip{3 * B}.after(), PARAM_PRESET, 4}, {Dip{3 * B}.after(), PARAM_STRENGTH, 40}},
       {{3 * B}}, 40},
      {"a change during the fall waits for its bottom", {{4, kPreset, 3}, {5, kStrength, 60}},
       {{Dip{4 * B}.after(), PARAM_PRESET, 3}, {Dip{4 * B}.after(), PARAM_STRENGTH, 60}},
       {{4 * B}}, 60},
      // The first fade's bottom falls on frame 751; at frame 768 it has
      // risen to 16 / kDip.
      {"a change during the rise turns it back down", {{4, kPreset, 3}, {6, kStrength, 60}},
       {{Dip{4 * B}.after(), PARAM_PRESET, 3}, {Dip{6 * B, 16}.after(), PARAM_STRENGTH, 60}},
       {{4 * B}, {6 * B, 16}}, 60},
      {"moved and back before the bottom: a fade, no call", {{4, kPreset, 3}, {5, kPreset, 2}},
       {}, {{4 * B}}, 72},
      {"while bypassed: at once",
       {{0, kFadeTime, 10}, {0, kEnabled, 0}, {3, kPreset, 3}, {8, kEnabled, 1}},
       {{0, PARAM_FADE_TIME, 10}, {0, PARAM_BYPASS, 1}, {3 * B, PARAM_PRESET, 3},
        {8 * B, PARAM_BYPASS, kFadeOff}},
       {}, 90},
      {"NaN leaves a setting as it stands",
       {{1, kStrength, kNaN}, {2, kPreset, kNaN}, {3, kInputGain, kNaN}, {4, kEnabled, kNaN},
        {5, kFadeTime, kNaN}, {6, kStrength, 60}},
       {{Dip{6 * B}.after(), PARAM_STRENGTH, 60}}, {{6 * B}}, 60},
      {"rounded and clamped later",
       {{0, kStrength, 99.5f}, {5, kStrength, 0.2f}, {10, kPreset, -3}, {10, kInputGain, -100},
        {15, kPreset, 1e30f}},
       {{0, PARAM_STRENGTH, 100}, {Dip{5 * B}.after(), PARAM_PRESET, 2},
        {Dip{10 * B}.after(), PARAM_PRESET, 0}, {Dip{10 * B}.after(), kGainDb, -30},
        {Dip{15 * B}.after(), PARAM_PRESET, 4}},
       {{5 * B}, {10 * B}, {15 * B}}, 90},
      {"disable and enable under a fade of the port's time",
       {{1, kFadeTime, 5}, {2, kEnabled, 0}, {9, kEnabled, 1}},
       {{1 * B, PARAM_FADE_TIME, 5}, {2 * B, PARAM_BYPASS, kFadeOn}, {9 * B, PARAM_BYPASS, kFadeOff}},
       {}, 72},
      {"fade time and switch in one block", {{3, kEnabled, 0}, {3, kFadeTime, 2}},
       {{3 * B, PARAM_FADE_TIME, 2}, {3 * B, PARAM_BYPASS, kFadeOn}}, {}, 72},
      {"every control at 0: bypassed at once, then preset 0 under a 200 ms fade",
       {{0, kEnabled, 0}, {0, kPreset, 0}, {0, kStrength, 0}, {0, kFadeTime, 0},
        {0, kInputGain, 0}, {5, kEnabled, 1}},
       {{0, PARAM_BYPASS, 1}, {0, PARAM_PRESET, 0}, {5 * B, PARAM_BYPASS, kFadeOff}}, {}, 89},
      {"fade time 0 is the default", {{1, kFadeTime, 10}, {3, kFadeTime, 0}, {4, kEnabled, 0}},
       {{1 * B, PARAM_FADE_TIME, 10}, {3 * B, PARAM_FADE_TIME, 200}, {4 * B, PARAM_BYPASS, kFadeOn}},
       {}, 72},
      {"disabled from the start is bypassed at once", {{0, kEnabled, 0}, {5, kEnabled, 1}},
       {{0, PARAM_BYPASS, 1}, {5 * B, PARAM_BYPASS, kFadeOff}}, {}, 72},
      {"reactivation restarts, re-sends what it reset and makes changes at once",
       {{0, kStrength, 40}, {2, kFadeTime, 100}, {3, kEnabled, 0}, {8, kReactivate, 0},
        {8, kPreset, 1}},
       {{0, PARAM_STRENGTH, 40}, {2 * B, PARAM_FADE_TIME, 100}, {3 * B, PARAM_BYPASS, kFadeOn},
        {8 * B, kReinit, 0}, {8 * B, PARAM_FADE_TIME, 100}, {8 * B, PARAM_BYPASS, 1},
        {8 * B, PARAM_PRESET, 1}, {8 * B, PARAM_STRENGTH, 40}},
       {}, 40},
  };
  const Stereo in = Signal(20 * B);
  const Stereo untouched = Reference(in, B, {});
  for (const PortCase& c : cases) {
    const Stereo expected = Reference(in, B, c.calls, Gains(in.size(), c.dips));
    ASSERT_FALSE(expected == untouched) << c.name << ": the calls must show in the output";
    Host host;
    EXPECT_TRUE(host.Render(in, B, c.events) == expected) << c.name;
    EXPECT_EQ(host.control(kAppliedStrength), c.appliedStrength) << c.name;
  }
}

// One NaN or infinity from the host, or one finite sample that the effect
// or the input gain takes beyond the float range: the block it falls in (at
// most MAX_BLOCK_FRAMES of the host's) is silent, the filters restart after
// it and the output rises over kDip frames, as after a change; the rest is
// the library's render of the input with a refresh at that point. A change
// that was fading is made at the restart.
TEST(Lv2Plugin, ANonFiniteOutputCostsOneSilentBlockAndAFade) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  struct BadCase {
    const char* name;
    size_t block, frame;  // the host's block length, the bad sample's frame
    float value;
    std::vector<Event> events;
    std::vector<Call> calls;  // what the events amount to; at the restart, before the refresh
  } cases[] = {
      {"NaN", B, 5 * B + 17, kNaN, {}, {}},
      {"infinity on a block's last frame", B, 6 * B - 1, kInf, {}, {}},
      {"minus infinity in a long host block", 3000, 3000 + 1500, -kInf, {}, {}},
      {"NaN while a preset change fades", B, 5 * B + 100, kNaN, {{5, kPreset, 3}},
       {{6 * B, PARAM_PRESET, 3}}},
      // One infinite output frame, the histories left finite.
      {"1.7e38 at 0 dB", B, 5 * B + 17, 1.7e38f, {}, {}},
      {"minus the float maximum in a long host block", 3000, 3000 + 1500, -kMax, {}, {}},
      {"1e38 at +6 dB", B, 5 * B + 17, 1e38f, {{0, kInputGain, 6}}, {{0, kGainDb, 6}}},
      {"2e38 at +6 dB while disabled: the gain alone overflows", B, 5 * B + 17, 2e38f,
       {{0, kInputGain, 6}, {0, kEnabled, 0}}, {{0, kGainDb, 6}, {0, PARAM_BYPASS, 1}}},
  };
  for (const BadCase& c : cases) {
    Stereo in = Signal(20 * B + 3000);
    in.left[c.frame] = c.value;
    const size_t hostStart = c.frame / c.block * c.block;
    const size_t silentFrom = hostStart + (c.frame - hostStart) / MAX_BLOCK_FRAMES * MAX_BLOCK_FRAMES;
    const size_t restart = std::min({silentFrom + MAX_BLOCK_FRAMES, hostStart + c.block, in.size()});
    std::vector<Call> calls = c.calls;
    calls.push_back({restart, PARAM_REFRESH, 0});
    Stereo expected = Reference(in, c.block, calls, Gains(in.size(), {{restart, 0}}));
    for (size_t j = silentFrom; j < restart; ++j) expected.left[j] = expected.right[j] = 0;

    Host host;
    const Stereo out = host.Render(in, c.block, c.events);
    EXPECT_TRUE(out == expected) << c.name;
    // The sound is back, finite and at full level, a fade after the restart.
    size_t finite = 0, loud = 0;
    for (size_t j = 0; j < in.size(); ++j) {
      finite += std::isfinite(out.left[j]) && std::isfinite(out.right[j]);
      loud += j >= restart + kDip && std::fabs(out.left[j]) > 0.1f;
    }
    EXPECT_EQ(finite, in.size()) << c.name;
    EXPECT_GT(loud, (in.size() - restart - kDip) / 4) << c.name;
    // The fixture: without the restart some output frame is not finite.
    const Stereo unrepaired = Reference(in, c.block, c.calls);
    size_t unrepairedFinite = 0;
    for (size_t j = 0; j < in.size(); ++j) {
      unrepairedFinite += std::isfinite(unrepaired.left[j]) && std::isfinite(unrepaired.right[j]);
    }
    EXPECT_LT(unrepairedFinite, in.size()) << c.name;
  }
}

// A change that arrives while the fade stands at its bottom, about to rise:
// after a restart, or when a fall has ended on the last frame of the host's
// run (runs whose length divides kDip, two changes in a row). The last frame
// out was silent, so the change is made at once and the output rises on; at
// the other run lengths the second change turns the rise back down.
TEST(Lv2Plugin, AChangeAtTheBottomOfAFadeIsMadeAtOnce) {
  const Stereo clean = Signal(12 * 256);
  for (size_t block : {16, 48, 64, 80, 120, 128, 240, 256}) {
    {
      SCOPED_TRACE("a non-finite output, then a preset change");
      Stereo in = clean;
      const size_t bad = 5 * block + block / 2, restart = 6 * block;
      in.right[bad] = kNaN;
      Stereo expected = Reference(in, block,
                                  {{restart, PARAM_REFRESH, 0}, {restart, PARAM_PRESET, 3}},
                                  Gains(in.size(), {{restart, 0}}));
      for (size_t j = 5 * block; j < restart; ++j) expected.left[j] = expected.right[j] = 0;
      Host host;
      EXPECT_TRUE(host.Render(in, block, {{6, kPreset, 3}}) == expected) << "block " << block;
    }
    {
      SCOPED_TRACE("a strength change, then an input gain change on the first run after its end");
      const size_t first = 4 * block, bottom = Dip{first}.after();
      const size_t second = (bottom + block - 1) / block, from = second * block - bottom;
      EXPECT_EQ(from == 0, kDip % block == 0) << "block " << block;
      const Dip dips[] = {{first}, {second * block, from}};
      Host host;
      const Stereo out = host.Render(clean, block, {{4, kStrength, 100}, {second, kInputGain, -6}});
      EXPECT_TRUE(out == Reference(clean, block,
                                   {{dips[0].after(), PARAM_STRENGTH, 100},
                                    {dips[1].after(), kGainDb, -6}},
                                   Gains(clean.size(), {dips[0], dips[1]})))
          << "block " << block;
    }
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
  const Stereo hard = Reference(in, block, {{start, PARAM_BYPASS, 1}});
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

// A change of preset, strength or input gain made at once steps the output
// (a preset restarts the filters, a strength moves the side gain). Under the
// fade the output changes from sample to sample by no more than the signals
// on either side of the change do, plus the fade's own step: at most the
// peak over kDip.
TEST(Lv2Plugin, ChangesFadeWithoutAStep) {
  const size_t block = 256, start = 10 * block, after = Dip{start}.after();
  const Stereo in = Signal(after + kDip + 4 * block);
  struct StepCase {
    const char* name;
    std::vector<Event> events;
    std::vector<Call> calls;  // the same changes made at once
  } cases[] = {
      {"preset", {{10, kPreset, 3}}, {{after, PARAM_PRESET, 3}}},
      {"strength", {{0, kStrength, 1}, {10, kStrength, 100}},
       {{0, PARAM_STRENGTH, 1}, {after, PARAM_STRENGTH, 100}}},
      {"input gain", {{10, kInputGain, 6}}, {{after, kGainDb, 6}}},
  };
  for (const StepCase& c : cases) {
    const Stereo hard = Reference(in, block, c.calls);
    Host host;
    const Stereo out = host.Render(in, block, c.events);
    float peak = 0;
    for (size_t j = 0; j < in.size(); ++j) {
      peak = std::max({peak, std::fabs(hard.left[j]), std::fabs(hard.right[j])});
    }
    bool stepsAtOnce = false;
    for (auto [o, h] : {std::pair{&out.left, &hard.left}, std::pair{&out.right, &hard.right}}) {
      const float own = std::max(LargestStep(*h, 0, after), LargestStep(*h, after, in.size()));
      const float bound = own + peak / kDip;
      EXPECT_LE(LargestStep(*o, 0, in.size()), bound) << c.name;
      stepsAtOnce = stepsAtOnce || LargestStep(*h, after - 1, after + 1) > bound;
    }
    EXPECT_TRUE(stepsAtOnce) << c.name << ": the fixture must step when the change is made at once";
  }
}

}  // namespace
