// GetParam and SetParam through the exports: read-backs, the bypass fade
// frame by frame, strength, presets and refresh, and refused calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "msenhancer.h"
#include "tests/support/host_block.h"
#include "tests/support/bits.h"

namespace {

using msetest::Effect;
using msetest::HostBlock;
using msetest::MakeEffect;

const double kPi = 3.14159265358979323846;
const int32_t kFadeOn = BYPASS_WITH_FADE | 1;
const int32_t kFadeOff = BYPASS_WITH_FADE;

int32_t Set(EffectInstance* e, uint32_t id, int32_t value) { return SetParam(e, id, &value); }

// A float interleaved stream at 48000 Hz, processed a block at a time so
// that parameters can change between blocks.
struct Stream {
  Effect effect;
  HostBlock in, out;
  size_t pos = 0;

  explicit Stream(size_t frames, uint32_t seed = 1, bool mono = false)
      : effect(MakeEffect(32, true)), in(frames, 4, true), out(frames, 4, true) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (size_t j = 0; j < frames; ++j) {
      const float l = u(rng);
      in.Set(0, j, l);
      in.Set(1, j, mono ? l : u(rng));
    }
  }
  EffectInstance* get() { return effect.get(); }
  void Run(size_t n) {
    ASSERT_LE(pos + n, in.frames());
    Process(in.Arg(pos), out.Arg(pos), effect.get(), static_cast<uint16_t>(n));
    pos += n;
  }
  void RunAll(size_t block) {
    while (pos < in.frames()) Run(std::min(block, in.frames() - pos));
  }
  float In(int c, size_t j) { return msetest::GetFloat(in.At(c, j)); }
  float Out(int c, size_t j) { return msetest::GetFloat(out.At(c, j)); }
};

using msetest::Bits;

// The fade gain frame by frame: a bypassed stream of ones returns the gain
// itself. The fade is requested before the first frame.
std::vector<float> FadeGains(size_t frames, size_t block, int32_t fadeTimeMs = 200) {
  Stream s(frames);
  for (size_t j = 0; j < frames; ++j) {
    s.in.Set(0, j, 1.0);
    s.in.Set(1, j, 1.0);
  }
  Set(s.get(), PARAM_BYPASS, 1);
  Set(s.get(), PARAM_FADE_TIME, fadeTimeMs);
  Set(s.get(), PARAM_BYPASS, kFadeOn);
  while (s.pos < frames) {
    s.Run(std::min(block, frames - s.pos));
    Process(s.in.Arg(s.pos), s.out.Arg(s.pos), s.get(), 0);  // does not advance
  }
  std::vector<float> g(frames);
  for (size_t j = 0; j < frames; ++j) {
    g[j] = s.Out(0, j);
    EXPECT_EQ(Bits(s.Out(1, j)), Bits(g[j])) << j;
  }
  return g;
}

// --- Read-backs ----------------------------------------------------------------

TEST(ApiParams, FadeTimeReadsBackTruncated) {
  // The float quotient lies just below the exact one for some values, and
  // the read-back truncates; values beyond the int32 range saturate.
  const struct {
    int32_t set, read;
  } cases[] = {{1, 1},       {10, 10},     {50, 50},     {200, 200},   {1000, 1000},
               {251, 250},   {253, 252},   {502, 501},   {2001, 2000}, {-100, -100},
               {0, 0},       {2000000000, 2000000000},
               {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
               {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()}};
  Effect e = MakeEffect(16, true);
  for (const auto& c : cases) {
    EXPECT_EQ(Set(e.get(), PARAM_FADE_TIME, c.set), RESULT_OK);
    EXPECT_EQ(GetParam(e.get(), PARAM_FADE_TIME), c.read) << "set " << c.set;
  }
}

TEST(ApiParams, PresetNumbersAndTheirStrengths) {
  // Low four bits, above 4 taken as 4.
  const struct {
    int32_t set, preset, strength;
  } cases[] = {{0, 0, 89},  {1, 1, 90},  {2, 2, 72},  {3, 3, 90}, {4, 4, 90},
               {5, 4, 90},  {7, 4, 90},  {15, 4, 90}, {16, 0, 89}, {18, 2, 72},
               {-1, 4, 90}, {0x7FFFFFF3, 3, 90}, {std::numeric_limits<int32_t>::min(), 0, 89}};
  Effect e = MakeEffect(24, false);
  for (const auto& c : cases) {
    EXPECT_EQ(Set(e.get(), PARAM_PRESET, c.set), RESULT_OK);
    EXPECT_EQ(GetParam(e.get(), PARAM_PRESET), c.preset) << "set " << c.set;
    EXPECT_EQ(GetParam(e.get(), PARAM_STRENGTH), c.strength) << "set " << c.set;
  }
}

TEST(ApiParams, BypassFlagWords) {
  // Bit 0 is the state; bit 16 asks for a fade; every other bit is ignored.
  const struct {
    int32_t flags, read;
  } cases[] = {{1, 1}, {2, 0}, {3, 1}, {0, 0}, {0x00FE0001, 1},
               {static_cast<int32_t>(0x80000002u), 0}, {static_cast<int32_t>(0xFFFEFFFFu), 1}};
  for (const auto& c : cases) {
    Stream s(400, 2);
    s.Run(200);
    EXPECT_EQ(Set(s.get(), PARAM_BYPASS, c.flags), RESULT_OK);
    EXPECT_EQ(GetParam(s.get(), PARAM_BYPASS), c.read) << std::hex << c.flags;
    s.Run(200);
    // The next block is bypassed (input bit for bit) or processed.
    bool same = true;
    for (size_t j = 200; j < 400; ++j) same = same && Bits(s.Out(0, j)) == Bits(s.In(0, j));
    EXPECT_EQ(same, c.read == 1) << std::hex << c.flags;
  }
}

// While bypassed the filters stand still: the blocks after the bypass are
// what they would have been had the bypassed blocks never been there.
TEST(ApiParams, BypassedBlocksLeaveTheFiltersStanding) {
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "after a settled silence" : "after noise");
    Stream a(6000, 13), b(6000, 13);
    if (settled) {
      for (size_t j = 1000; j < 3000; ++j) {
        a.in.Set(0, j, 0.0);
        a.in.Set(1, j, 0.0);
      }
    }
    // b gets the same frames without the bypassed stretch 3000..4999.
    for (size_t j = 0; j < 6000; ++j) {
      const size_t from = j < 3000 ? j : j + 2000;
      for (int c = 0; c < 2; ++c) b.in.Set(c, j, from < 6000 ? a.In(c, from) : 0.0f);
    }
    a.Run(1024);
    a.Run(3000 - 1024);
    Set(a.get(), PARAM_BYPASS, 1);
    a.Run(1000);
    a.Run(1000);
    Set(a.get(), PARAM_BYPASS, 0);
    a.RunAll(1024);
    b.Run(3000);
    b.Run(1000);
    for (size_t j = 3000; j < 5000; ++j) {
      ASSERT_EQ(Bits(a.Out(0, j)), Bits(a.In(0, j))) << j;
    }
    for (size_t j = 5000; j < 6000; ++j) {
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(Bits(a.Out(c, j)), Bits(b.Out(c, j - 2000))) << "frame " << j;
      }
    }
  }
}

// --- Fade ------------------------------------------------------------------------

// 48000 Hz, 0.2 s: the gain falls by 10 / 48000 per frame, reaches 0 on the
// 4801st frame and 1 again on the 9602nd.
TEST(ApiFade, FramesOfTheSwitchAndTheReturn) {
  for (size_t block : {1000, 1024, 1, 4801}) {
    SCOPED_TRACE(::testing::Message() << "blocks of " << block);
    const std::vector<float> g = FadeGains(12000, block);
    const float step = 1.0f / 48000.0f;
    const float first = step * -10.0f;
    EXPECT_EQ(Bits(g[0]), Bits(first + 1.0f));
    for (size_t j = 1; j < 4800; ++j) ASSERT_LT(g[j], g[j - 1]) << j;
    EXPECT_GT(g[4799], 0.0f);
    EXPECT_EQ(Bits(g[4800]), 0u);  // frame 4801
    for (size_t j = 4801; j < 9601; ++j) {
      ASSERT_GT(g[j], g[j - 1]) << j;
      ASSERT_LT(g[j], 1.0f) << j;
    }
    EXPECT_EQ(g[9601], 1.0f);  // frame 9602
    for (size_t j = 9601; j < 12000; ++j) ASSERT_EQ(g[j], 1.0f) << j;
  }
}

// Each frame's gain is (1 / R) x rate + previous gain, the reciprocal first,
// at every rate and fade time; a quotient rate / R would differ for some.
TEST(ApiFade, StepIsTheReciprocalTimesTheRate) {
  int orderMatters = 0;
  const size_t frames = 64;
  for (uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u,
                        192000u, 12345u}) {
    for (int32_t ms : {200, 150, 30, 7, 999}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << ms << " ms");
      Effect e = MakeEffect(32, true, rate);
      Set(e.get(), PARAM_BYPASS, 1);
      Set(e.get(), PARAM_FADE_TIME, ms);
      Set(e.get(), PARAM_BYPASS, kFadeOn);
      HostBlock in(frames, 4, true), out(frames, 4, true);
      for (size_t j = 0; j < frames; ++j) {
        in.Set(0, j, 1.0);
        in.Set(1, j, 1.0);
      }
      msetest::RunBlocks(e.get(), in, out, {frames});
      const float seconds = static_cast<float>(ms) / 1000.0f;
      const float fadeRate = -(2.0f / seconds);
      const float reciprocal = 1.0f / static_cast<float>(rate);
      const float step = reciprocal * fadeRate;
      const float quotient = fadeRate / static_cast<float>(rate);
      float g = 1.0f, other = 1.0f;
      bool differs = false;
      for (size_t j = 0; j < frames && g > 0.05f; ++j) {
        g = step + g;
        other = quotient + other;
        differs = differs || g != other;
        EXPECT_EQ(Bits(static_cast<float>(out.Get(0, j))), Bits(g)) << "frame " << j;
      }
      if (differs) ++orderMatters;
    }
  }
  EXPECT_GT(orderMatters, 0);
}

TEST(ApiFade, FromProcessingTheBottomFallsInsideABlock) {
  const std::vector<float> g = FadeGains(12000, 1000);
  Stream fading(12000, 3), steady(12000, 3);
  Set(fading.get(), PARAM_BYPASS, kFadeOn);
  std::vector<int32_t> readBack;
  while (fading.pos < 12000) {
    fading.Run(std::min<size_t>(512, 12000 - fading.pos));
    readBack.push_back(GetParam(fading.get(), PARAM_BYPASS));
  }
  steady.RunAll(512);
  // Frame 4801 (index 4800) lies in block 9 (frames 4608 to 5119): that block
  // is processed throughout, its gain rising after the bottom; from block 10
  // on the input passes, still under the rising gain.
  for (size_t k = 0; k < readBack.size(); ++k) EXPECT_EQ(readBack[k], k >= 9 ? 1 : 0) << k;
  for (size_t j = 0; j < 12000; ++j) {
    for (int c = 0; c < 2; ++c) {
      const float source = j < 5120 ? steady.Out(c, j) : fading.In(c, j);
      const float want = source * g[j];
      ASSERT_EQ(Bits(fading.Out(c, j)), Bits(want)) << "frame " << j << " channel " << c;
    }
  }
  EXPECT_EQ(fading.Out(0, 4800), 0.0f);
  for (size_t j = 9601; j < 12000; ++j) ASSERT_EQ(Bits(fading.Out(0, j)), Bits(fading.In(0, j)));
}

TEST(ApiFade, FadeWithoutSwitchKeepsProcessing) {
  const std::vector<float> g = FadeGains(12000, 700);
  Stream fading(12000, 4), steady(12000, 4);
  Set(fading.get(), PARAM_BYPASS, kFadeOff);
  while (fading.pos < 12000) {
    fading.Run(std::min<size_t>(700, 12000 - fading.pos));
    EXPECT_EQ(GetParam(fading.get(), PARAM_BYPASS), 0);
  }
  steady.RunAll(700);
  for (size_t j = 0; j < 12000; ++j) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(Bits(fading.Out(c, j)), Bits(steady.Out(c, j) * g[j])) << j;
    }
  }
}

TEST(ApiFade, RestartWhileFallingOrRising) {
  const std::vector<float> g = FadeGains(20000, 1000);
  // A restart while falling at the same fade time changes nothing; a change
  // of fade time alone does not touch the running fade either.
  for (int variant = 0; variant < 2; ++variant) {
    Stream s(20000);
    for (size_t j = 0; j < 20000; ++j) {
      s.in.Set(0, j, 1.0);
      s.in.Set(1, j, 1.0);
    }
    Set(s.get(), PARAM_BYPASS, 1);
    Set(s.get(), PARAM_BYPASS, kFadeOn);
    s.Run(2000);
    if (variant == 0) {
      Set(s.get(), PARAM_BYPASS, kFadeOn);
    } else {
      Set(s.get(), PARAM_FADE_TIME, 50);
    }
    s.RunAll(1000);
    for (size_t j = 0; j < 20000; ++j) ASSERT_EQ(Bits(s.Out(0, j)), Bits(g[j])) << variant << " " << j;
  }

  // While rising, or falling at a new rate: the fall starts again from the
  // gain of that moment.
  struct Case {
    size_t at;       // frames before the restart
    int32_t fadeMs;  // fade time in force at the restart
  };
  for (const Case& c : {Case{6000, 200}, Case{8000, 200}, Case{2000, 100}, Case{7000, 400}}) {
    SCOPED_TRACE(::testing::Message() << "restart after " << c.at << " frames, " << c.fadeMs
                                      << " ms");
    Stream s(30000);
    for (size_t j = 0; j < 30000; ++j) {
      s.in.Set(0, j, 1.0);
      s.in.Set(1, j, 1.0);
    }
    Set(s.get(), PARAM_BYPASS, 1);
    Set(s.get(), PARAM_BYPASS, kFadeOn);
    s.Run(c.at);
    Set(s.get(), PARAM_FADE_TIME, c.fadeMs);
    Set(s.get(), PARAM_BYPASS, kFadeOn);
    s.RunAll(1024);
    const float from = g[c.at - 1];
    ASSERT_EQ(Bits(s.Out(0, c.at - 1)), Bits(from));
    const double perFrame = 2.0 / (c.fadeMs / 1000.0) / 48000.0;
    EXPECT_NEAR(s.Out(0, c.at), from - perFrame, 1e-6);
    size_t j = c.at;
    while (j < 30000 && s.Out(0, j) > 0.0f) {
      if (j > c.at) {
        ASSERT_LT(s.Out(0, j), s.Out(0, j - 1)) << j;
      }
      ++j;
    }
    ASSERT_LT(j, 30000u);
    const double fallFrames = from / perFrame;
    EXPECT_NEAR(static_cast<double>(j - c.at), fallFrames, 2.0);
    size_t top = j;
    while (top < 30000 && s.Out(0, top) < 1.0f) ++top;
    EXPECT_NEAR(static_cast<double>(top - j), 1.0 / perFrame, 2.0);
  }
}

// A switch without fade sets the state at once; the fade runs on and at its
// bottom applies the same value.
TEST(ApiFade, SwitchWithoutFadeDuringAFade) {
  const std::vector<float> g = FadeGains(12000, 512);
  for (int32_t now : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "switch to " << now);
    Stream fading(12000, 5), steady(12000, 5);
    steady.RunAll(512);
    Set(fading.get(), PARAM_BYPASS, kFadeOn);
    fading.Run(512);
    fading.Run(512);
    fading.Run(512);
    EXPECT_EQ(GetParam(fading.get(), PARAM_BYPASS), 0);
    Set(fading.get(), PARAM_BYPASS, now);
    EXPECT_EQ(GetParam(fading.get(), PARAM_BYPASS), now);
    fading.RunAll(512);
    EXPECT_EQ(GetParam(fading.get(), PARAM_BYPASS), now);
    for (size_t j = 0; j < 12000; ++j) {
      const float source = j < 1536 || now == 0 ? steady.Out(0, j) : fading.In(0, j);
      ASSERT_EQ(Bits(fading.Out(0, j)), Bits(source * g[j])) << j;
    }
  }
}

TEST(ApiFade, ZeroFadeTimeSwitchesInOneFrame) {
  Stream fading(1000, 6), steady(1000, 6);
  steady.RunAll(500);
  Set(fading.get(), PARAM_FADE_TIME, 0);
  Set(fading.get(), PARAM_BYPASS, kFadeOn);
  fading.Run(500);
  EXPECT_EQ(GetParam(fading.get(), PARAM_BYPASS), 1);
  // First frame at gain 0, the rest of the block processed at gain 1.
  EXPECT_EQ(fading.Out(0, 0), 0.0f);
  EXPECT_EQ(fading.Out(1, 0), 0.0f);
  for (size_t j = 1; j < 500; ++j) {
    ASSERT_EQ(Bits(fading.Out(0, j)), Bits(steady.Out(0, j))) << j;
    ASSERT_EQ(Bits(fading.Out(1, j)), Bits(steady.Out(1, j))) << j;
  }
  fading.Run(500);
  for (size_t j = 500; j < 1000; ++j) ASSERT_EQ(Bits(fading.Out(0, j)), Bits(fading.In(0, j)));
}

TEST(ApiFade, NegativeFadeTimeEndsAtOnceWithoutSwitching) {
  Stream fading(3000, 7), steady(3000, 7);
  steady.RunAll(1000);
  Set(fading.get(), PARAM_FADE_TIME, -100);
  Set(fading.get(), PARAM_BYPASS, kFadeOn);
  fading.RunAll(1000);
  EXPECT_EQ(GetParam(fading.get(), PARAM_BYPASS), 0);
  EXPECT_EQ(fading.out.Bytes(0), steady.out.Bytes(0));
  EXPECT_EQ(fading.out.Bytes(1), steady.out.Bytes(1));
}

// --- Strength, refresh and presets ------------------------------------------------

// Steady gain in dB of a side-only 1 kHz tone, left channel.
double SideToneGainDb(EffectInstance* e) {
  const size_t n = 24000;
  HostBlock in(n, 4, true), out(n, 4, true);
  for (size_t j = 0; j < n; ++j) {
    const double x = 0.1 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(j) / 48000.0);
    in.Set(0, j, x);
    in.Set(1, j, -x);
  }
  msetest::RunBlocks(e, in, out, {1024});
  double sc = 0.0, ss = 0.0;
  for (size_t j = n / 2; j < n; ++j) {
    const double ph = 2.0 * kPi * 1000.0 * static_cast<double>(j) / 48000.0;
    sc += out.Get(0, j) * std::cos(ph);
    ss += out.Get(0, j) * std::sin(ph);
  }
  return 20.0 * std::log10(2.0 * std::sqrt(sc * sc + ss * ss) / static_cast<double>(n / 2) / 0.1);
}

TEST(ApiStrength, MovesTheSideGainBetweenThePresetLimits) {
  // Side gain = min + (max - min) * p / 100; the first path's side dominates
  // a side-only tone, so the tone's level follows the side gain in dB.
  const struct {
    int32_t preset;
    double presetSideDb, minDb, maxDb;
  } presets[] = {{2, -13.6, -28.0, -8.0}, {0, -3.0, -20.0, -1.0}};
  for (const auto& p : presets) {
    Effect base = MakeEffect(32, true);
    Set(base.get(), PARAM_PRESET, p.preset);
    const double baseDb = SideToneGainDb(base.get());
    for (int32_t percent : {1, 25, 50, 100, 150}) {
      SCOPED_TRACE(::testing::Message() << "preset " << p.preset << " strength " << percent);
      Effect e = MakeEffect(32, true);
      Set(e.get(), PARAM_PRESET, p.preset);
      EXPECT_EQ(Set(e.get(), PARAM_STRENGTH, percent), RESULT_OK);
      EXPECT_EQ(GetParam(e.get(), PARAM_STRENGTH), percent);
      const double sideDb = p.minDb + (p.maxDb - p.minDb) * percent / 100.0;
      EXPECT_NEAR(SideToneGainDb(e.get()) - baseDb, sideDb - p.presetSideDb, 0.002);
    }
  }
}

TEST(ApiStrength, LowerLimitIsOne) {
  Stream one(3000, 8);
  Set(one.get(), PARAM_STRENGTH, 1);
  one.RunAll(1000);
  for (int32_t below : {0, -5, std::numeric_limits<int32_t>::min()}) {
    Stream s(3000, 8);
    EXPECT_EQ(Set(s.get(), PARAM_STRENGTH, below), RESULT_OK);
    EXPECT_EQ(GetParam(s.get(), PARAM_STRENGTH), 1) << below;
    s.RunAll(1000);
    EXPECT_EQ(s.out.Bytes(0), one.out.Bytes(0)) << below;
  }
}

// Strength changes one gain and keeps the histories; refresh restarts them
// and keeps the strength's gain; a preset replaces both.
TEST(ApiStrength, ContinuityRefreshAndPreset) {
  // Mono input has no side signal: a strength change mid-stream leaves the
  // output bit for bit as it was, so nothing restarted.
  {
    Stream changed(4000, 9, true), steady(4000, 9, true);
    changed.Run(2000);
    Set(changed.get(), PARAM_STRENGTH, 30);
    changed.RunAll(1000);
    steady.RunAll(1000);
    EXPECT_EQ(changed.out.Bytes(0), steady.out.Bytes(0));
    EXPECT_EQ(changed.out.Bytes(1), steady.out.Bytes(1));
  }
  // Refresh: the rest equals a new instance at the same strength, started on
  // the same frames.
  {
    Stream refreshed(4000, 10);
    refreshed.Run(2000);
    Set(refreshed.get(), PARAM_STRENGTH, 30);
    EXPECT_EQ(SetParam(refreshed.get(), PARAM_REFRESH, nullptr), RESULT_OK);
    refreshed.RunAll(1000);
    EXPECT_EQ(GetParam(refreshed.get(), PARAM_STRENGTH), 30);
    Effect fresh = MakeEffect(32, true);
    Set(fresh.get(), PARAM_STRENGTH, 30);
    HostBlock want(4000, 4, true);
    for (size_t pos = 2000; pos < 4000; pos += 1000) {
      Process(refreshed.in.Arg(pos), want.Arg(pos), fresh.get(), 1000);
    }
    for (size_t j = 2000; j < 4000; ++j) {
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(Bits(refreshed.Out(c, j)), Bits(msetest::GetFloat(want.At(c, j)))) << j;
      }
    }
    // Without the refresh the histories would have carried on.
    Stream carried(4000, 10);
    carried.Run(2000);
    Set(carried.get(), PARAM_STRENGTH, 30);
    carried.RunAll(1000);
    EXPECT_NE(Bits(carried.Out(0, 2000)), Bits(refreshed.Out(0, 2000)));
  }
  // Preset: the preset's own side gain and strength, from silence.
  {
    Stream reselected(4000, 11);
    Set(reselected.get(), PARAM_STRENGTH, 30);
    reselected.Run(2000);
    Set(reselected.get(), PARAM_PRESET, 2);
    EXPECT_EQ(GetParam(reselected.get(), PARAM_STRENGTH), 72);
    reselected.RunAll(1000);
    Effect fresh = MakeEffect(32, true);
    HostBlock want(4000, 4, true);
    for (size_t pos = 2000; pos < 4000; pos += 1000) {
      Process(reselected.in.Arg(pos), want.Arg(pos), fresh.get(), 1000);
    }
    for (size_t j = 2000; j < 4000; ++j) {
      ASSERT_EQ(Bits(reselected.Out(0, j)), Bits(msetest::GetFloat(want.At(0, j)))) << j;
    }
  }
}

TEST(ApiParams, PresetAndRefreshLeaveARunningFade) {
  const std::vector<float> g = FadeGains(12000, 1000);
  Stream s(12000);
  for (size_t j = 0; j < 12000; ++j) {
    s.in.Set(0, j, 1.0);
    s.in.Set(1, j, 1.0);
  }
  Set(s.get(), PARAM_BYPASS, 1);
  Set(s.get(), PARAM_BYPASS, kFadeOn);
  s.Run(3000);
  Set(s.get(), PARAM_PRESET, 4);
  s.Run(3000);
  SetParam(s.get(), PARAM_REFRESH, nullptr);
  s.RunAll(1000);
  for (size_t j = 0; j < 12000; ++j) ASSERT_EQ(Bits(s.Out(0, j)), Bits(g[j])) << j;
}

// --- Refused calls -----------------------------------------------------------------

// Refused calls must leave everything as it was: read-backs, the bypass, and
// the filter histories (the stream carries on as its twin does).
void ExpectUnchangedAfter(void (*call)(EffectInstance*)) {
  Stream s(4000, 12), twin(4000, 12);
  for (Stream* x : {&s, &twin}) {
    Set(x->get(), PARAM_PRESET, 3);
    Set(x->get(), PARAM_STRENGTH, 33);
    Set(x->get(), PARAM_FADE_TIME, 120);
    x->Run(2000);
  }
  call(s.get());
  EXPECT_EQ(GetParam(s.get(), PARAM_PRESET), 3);
  EXPECT_EQ(GetParam(s.get(), PARAM_STRENGTH), 33);
  EXPECT_EQ(GetParam(s.get(), PARAM_FADE_TIME), 120);
  EXPECT_EQ(GetParam(s.get(), PARAM_BYPASS), 0);
  s.RunAll(1000);
  twin.RunAll(1000);
  EXPECT_EQ(s.out.Bytes(0), twin.out.Bytes(0));
  EXPECT_EQ(s.out.Bytes(1), twin.out.Bytes(1));
}

const uint32_t kUnknownIds[] = {0u,          1u,          2u,          0x10010041u,
                                0x10010060u, 0x10010070u, 0x100100A0u, 0x00010706u,
                                0x00010708u, 0x90010040u, 0xFFFFFFFFu};

TEST(ApiParams, UnknownIdsAreRefused) {
  Effect e = MakeEffect(32, true);
  for (uint32_t id : kUnknownIds) EXPECT_EQ(GetParam(e.get(), id), 2) << std::hex << id;
  EXPECT_EQ(GetParam(e.get(), PARAM_REFRESH), 2);
  ExpectUnchangedAfter([](EffectInstance* x) {
    const int32_t value = kFadeOn;
    for (uint32_t id : kUnknownIds) {
      EXPECT_EQ(SetParam(x, id, &value), RESULT_UNSUPPORTED) << std::hex << id;
      EXPECT_EQ(SetParam(x, id, nullptr), RESULT_UNSUPPORTED) << std::hex << id;
    }
  });
}

TEST(ApiParams, NullValueIsRefusedWhereOneIsRead) {
  ExpectUnchangedAfter([](EffectInstance* x) {
    for (uint32_t id : {PARAM_BYPASS, PARAM_FADE_TIME, PARAM_STRENGTH, PARAM_PRESET}) {
      EXPECT_EQ(SetParam(x, id, nullptr), RESULT_UNSUPPORTED) << std::hex << id;
    }
  });
}

}  // namespace
