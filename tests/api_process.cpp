// The library as a host sees it, through the six exports only: creating,
// re-initialising and freeing instances, and Process in every sample format
// and layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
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

using msetest::Bits;

// Whole bytes per sample: 16 bits give 2, 24 give 3 (packed, with no padding byte) and 32 give 4.
// This is the sample size HostBlock is built with.
int BytesOf(uint8_t bits) { return bits / 8; }

// Asks for bypass with a fade instead of an immediate switch. The flag belongs to the request
// only: the parameter reads back as plain 1 once the bypass is in force.
const int32_t kFadeOnValue = BYPASS_WITH_FADE | 1;

struct Format {
  uint8_t bits;
  bool interleaved;
};
// The three sample sizes in both layouts. Tests that must hold for every format loop over this
// table, so a new format needs a row here to be covered by them.
const Format kFormats[] = {{16, true}, {16, false}, {24, true},
                           {24, false}, {32, true}, {32, false}};

::testing::Message Describe(const Format& f) {
  return ::testing::Message() << f.bits << "-bit " << (f.interleaved ? "interleaved" : "planar");
}

// Full-range samples of the format: integers, or floats in [-1, 1].
void FillRandom(HostBlock& block, uint8_t bits, uint32_t seed, double scale = 1.0) {
  // A fixed seed keeps failures repeatable. Values are drawn frame by frame and then channel by
  // channel, so the same seed, frame count and channel count give the same samples in either
  // layout.
  std::mt19937 rng(seed);
  const double full = bits == 16 ? 32768.0 : bits == 24 ? 8388608.0 : 1.0;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t j = 0; j < block.frames(); ++j) {
    for (int c = 0; c < block.channels(); ++c) {
      double v = u(rng) * full * scale;
      // The distribution excludes 1.0, and rounding down keeps the integer formats in range at
      // both ends. For 16 bits a draw of 0.99999 gives 32767.67 and becomes 32767, while rounding
      // to nearest would give 32768, which does not fit.
      if (bits != 32) v = std::floor(v);
      block.Set(c, j, v);
    }
  }
}

// --- Lifecycle -----------------------------------------------------------------

TEST(ApiLifecycle, InitEffectAcceptsOnlyTwoChannelsOfTheThreeFormats) {
  for (uint8_t bits : {16, 24, 32}) {
    // The layout argument is a flag in a byte, so 255 has to be accepted just like 1.
    for (uint8_t interleaved : {0, 1, 255}) {
      EffectInstance* e = InitEffect(bits, 2, interleaved, 48000);
      EXPECT_NE(e, nullptr) << int(bits);
      EXPECT_EQ(Deallocate(e), RESULT_OK);
    }
  }
  const struct {
    // Each row has exactly one bad field: the first five pair a bad sample size with two channels,
    // the last five a good size with a bad channel count. A missing check therefore cannot hide
    // behind the other one.
    uint8_t bits, channels;
  } refused[] = {{8, 2}, {20, 2}, {0, 2}, {33, 2}, {255, 2}, {16, 1},
                 {24, 6}, {32, 0}, {32, 4}, {16, 255}};
  for (const auto& r : refused) {
    EXPECT_EQ(InitEffect(r.bits, r.channels, 1, 48000), nullptr)
        << int(r.bits) << " bits, " << int(r.channels) << " channels";
  }
}

TEST(ApiLifecycle, DeallocateNullIsHarmless) { EXPECT_EQ(Deallocate(nullptr), RESULT_OK); }

TEST(ApiLifecycle, NewInstanceReadsBackItsDefaults) {
  Effect e = MakeEffect(32, true);
  EXPECT_EQ(GetParam(e.get(), PARAM_BYPASS), 0);
  EXPECT_EQ(GetParam(e.get(), PARAM_FADE_TIME), 200);
  EXPECT_EQ(GetParam(e.get(), PARAM_STRENGTH), 72);
  EXPECT_EQ(GetParam(e.get(), PARAM_PRESET), 2);
}

// Two instances fed alike must stay alike, whatever refused calls one gets.
TEST(ApiLifecycle, ReinitRefusesBadFormatsAndChangesNothing) {
  // Here b is the control: it gets the same settings and audio as a but none of the refused calls,
  // so any trace they leave in a shows up as a difference in output.
  Effect a = MakeEffect(32, true), b = MakeEffect(32, true);
  const int32_t fade = 500, strength = 40, bypassOn = 1;
  for (EffectInstance* e : {a.get(), b.get()}) {
    SetParam(e, PARAM_FADE_TIME, &fade);
    SetParam(e, PARAM_STRENGTH, &strength);
  }
  HostBlock in(600, 4, true), outA(600, 4, true), outB(600, 4, true);
  FillRandom(in, 32, 1);
  msetest::RunBlocks(a.get(), in, outA, {300});
  msetest::RunBlocks(b.get(), in, outB, {300});
  const struct {
    // No row has more than two channels, unlike the table for InitEffect, because ReinitEffect
    // accepts wider interleaved frames; WideFramesLeaveTheExtraChannelsAlone relies on that.
    uint8_t bits, channels;
  } refused[] = {{8, 2}, {20, 2}, {0, 2}, {33, 2}, {16, 1}, {24, 0}, {32, 1}};
  for (const auto& r : refused) {
    // The layout (0) and the rate (44100) both differ from what the instance has now. If a refused
    // call stored either before finding the bad format, the comparison after the next run would
    // fail.
    EXPECT_EQ(ReinitEffect(a.get(), r.bits, r.channels, 0, 44100), RESULT_UNSUPPORTED)
        << int(r.bits) << " bits, " << int(r.channels) << " channels";
  }
  // A successful re-initialisation puts the fade time back to 200, so reading 500 shows that no
  // reset took place. Strength survives a successful one too, so by itself it would prove less.
  EXPECT_EQ(GetParam(a.get(), PARAM_FADE_TIME), 500);
  EXPECT_EQ(GetParam(a.get(), PARAM_STRENGTH), 40);
  // Still interleaved float at 48000 Hz, histories intact.
  msetest::RunBlocks(a.get(), in, outA, {600});
  // This second run starts from the filter histories left by the first one. An instance whose
  // histories had been cleared would give different samples for the same input.
  msetest::RunBlocks(b.get(), in, outB, {600});
  EXPECT_EQ(outA.Bytes(0), outB.Bytes(0));
  EXPECT_EQ(outA.Bytes(1), outB.Bytes(1));
  // A bypass in force stays in force.
  SetParam(a.get(), PARAM_BYPASS, &bypassOn);
  // A re-initialisation that went through would read back bypass 0 here, so the 1 below shows that
  // the refusal came before any reset.
  EXPECT_EQ(ReinitEffect(a.get(), 12, 2, 1, 48000), RESULT_UNSUPPORTED);
  EXPECT_EQ(GetParam(a.get(), PARAM_BYPASS), 1);
}

TEST(ApiLifecycle, ReinitKeepsPresetAndStrengthAndRestartsTheRest) {
  const int32_t preset = 3, strength = 55, fade = 40, fadeOn = BYPASS_WITH_FADE | 1;
  Effect e = MakeEffect(16, false);
  SetParam(e.get(), PARAM_PRESET, &preset);
  SetParam(e.get(), PARAM_STRENGTH, &strength);
  SetParam(e.get(), PARAM_FADE_TIME, &fade);
  HostBlock warm(1600, 2, false);
  FillRandom(warm, 16, 2, 0.3);
  HostBlock scratch(1600, 2, false);
  // Part way into a fade, after its bottom: bypassed and rising.
  SetParam(e.get(), PARAM_BYPASS, &fadeOn);
  // At 48000 Hz a 40 ms fade lasts 1920 frames, with its bottom about frame 960. The first block
  // of 1000 contains the bottom, and the 600 frames after it end at 1600, while the gain is still
  // rising towards 1.
  msetest::RunBlocks(e.get(), warm, scratch, {1000, 600});
  // A precondition for the rest: unless bypass is really in force now, reading 0 after the
  // re-initialisation would prove nothing.
  ASSERT_EQ(GetParam(e.get(), PARAM_BYPASS), 1);

  // Sample size, layout and rate all change in one call, so anything still derived from the old
  // format shows up in the comparison with a new instance below.
  ASSERT_EQ(ReinitEffect(e.get(), 32, 2, 1, 44100), RESULT_OK);
  EXPECT_EQ(GetParam(e.get(), PARAM_PRESET), 3);
  EXPECT_EQ(GetParam(e.get(), PARAM_STRENGTH), 55);
  EXPECT_EQ(GetParam(e.get(), PARAM_BYPASS), 0);
  EXPECT_EQ(GetParam(e.get(), PARAM_FADE_TIME), 200);

  // Now interleaved float at 44100 Hz, from silence, at gain 1: the same as
  // a new instance given the same preset and strength.
  Effect fresh = MakeEffect(32, true, 44100);
  SetParam(fresh.get(), PARAM_PRESET, &preset);
  SetParam(fresh.get(), PARAM_STRENGTH, &strength);
  HostBlock in(1500, 4, true), got(1500, 4, true), want(1500, 4, true);
  FillRandom(in, 32, 3);
  msetest::RunBlocks(e.get(), in, got, {512});
  // Equal bytes need more than equal parameters: leftover histories, a fade gain still below 1 or
  // filter sections for 48000 Hz would each change the output of the re-initialised instance.
  msetest::RunBlocks(fresh.get(), in, want, {512});
  EXPECT_EQ(got.Bytes(0), want.Bytes(0));
  EXPECT_EQ(got.Bytes(1), want.Bytes(1));
}

// A rate of 0 and rates whose float rounds to 2^32 or beyond are taken as
// they come: the chain uses its 48000 Hz sections for them, like every rate
// but 44100 and 32000.
TEST(ApiLifecycle, ExtremeRatesProcessLikeTheDefaultRate) {
  HostBlock in(2048, 4, false), want(2048, 4, false);
  FillRandom(in, 32, 4);
  Effect base = MakeEffect(32, false, 48000);
  msetest::RunBlocks(base.get(), in, want, {1024});
  // Floats just below 2^32 are 256 apart. 4294967040 is 2^32 - 256 and is held exactly, the
  // largest float below 2^32; 4294967168 is 2^32 - 128, a tie that rounds up to 2^32, as does
  // 0xFFFFFFFF.
  for (uint32_t rate : {0u, 4294967040u, 4294967168u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    Effect e = MakeEffect(32, false, rate);
    ASSERT_NE(e, nullptr);
    HostBlock got(2048, 4, false);
    msetest::RunBlocks(e.get(), in, got, {1024});
    EXPECT_EQ(got.Bytes(0), want.Bytes(0));
    EXPECT_EQ(got.Bytes(1), want.Bytes(1));
    // And through a re-initialisation and a fade.
    ASSERT_EQ(ReinitEffect(e.get(), 16, 2, 1, rate), RESULT_OK);
    // The length of a fade depends on the rate, so these rates make the default 200 ms either no
    // frames at all or, at 0xFFFFFFFF, about 859 million. Only the buffer bounds are checked here,
    // not the sample values.
    const int32_t fade = BYPASS_WITH_FADE | 1;
    SetParam(e.get(), PARAM_BYPASS, &fade);
    HostBlock in16(256, 2, true), out16(256, 2, true);
    FillRandom(in16, 16, 5);
    msetest::RunBlocks(e.get(), in16, out16, {100});
    EXPECT_TRUE(out16.GuardsIntact());
  }
  // 44100 Hz has its own crossover.
  Effect other = MakeEffect(32, false, 44100);
  HostBlock got(2048, 4, false);
  msetest::RunBlocks(other.get(), in, got, {1024});
  // Keeps the equalities above from being empty: if the rate had no effect at all, they would pass
  // for any value.
  EXPECT_NE(got.Bytes(0), want.Bytes(0));
}

// --- Float path -----------------------------------------------------------------

// Steady mono gain per preset: 2 a m gO (1 + gM gI) in dB.
TEST(ApiFloat, MonoToneGainPerPreset) {
  // Decibels relative to the input amplitude. Preset 0 at 2.521 dB is a factor of about 1.337, so
  // the tone of amplitude 0.2 comes out at about 0.267. Presets 1 and 2 share the same mono gain.
  const double wantDb[5] = {2.521, 7.521, 7.521, 8.942, 3.942};
  for (bool interleaved : {true, false}) {
    for (int32_t p = 0; p < 5; ++p) {
      SCOPED_TRACE(::testing::Message() << "preset " << p << (interleaved ? " interleaved" : " planar"));
      Effect e = MakeEffect(32, interleaved);
      SetParam(e.get(), PARAM_PRESET, &p);
      const size_t n = 48000;
      HostBlock in(n, 4, interleaved), out(n, 4, interleaved);
      for (size_t j = 0; j < n; ++j) {
        // Both channels get the same sample, so the side signal is zero and the strength setting
        // has no part in the measured gain.
        const double x = 0.2 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(j) / 48000.0);
        in.Set(0, j, x);
        in.Set(1, j, x);
      }
      msetest::RunBlocks(e.get(), in, out, {1024});
      for (int c = 0; c < 2; ++c) {
        double sc = 0.0, ss = 0.0;
        // Only the second half is measured, after the filters have settled. It holds 24000 frames,
        // exactly 500 cycles of 48 frames each, so the sine and cosine sums do not leak into each
        // other.
        for (size_t j = n / 2; j < n; ++j) {
          const double ph = 2.0 * kPi * 1000.0 * static_cast<double>(j) / 48000.0;
          sc += out.Get(c, j) * std::cos(ph);
          ss += out.Get(c, j) * std::sin(ph);
        }
        // Combining the sine and cosine sums gives the amplitude whatever phase shift the filters
        // add. The factor 2 / N undoes the mean of 1/2 that a squared sine has over whole cycles.
        const double amplitude = 2.0 * std::sqrt(sc * sc + ss * ss) / static_cast<double>(n / 2);
        EXPECT_NEAR(20.0 * std::log10(amplitude / 0.2), wantDb[p], 0.001) << "channel " << c;
      }
    }
  }
}

TEST(ApiFloat, LayoutsGiveTheSameSamples) {
  Effect a = MakeEffect(32, true), b = MakeEffect(32, false);
  HostBlock inA(3000, 4, true), inB(3000, 4, false), outA(3000, 4, true), outB(3000, 4, false);
  FillRandom(inA, 32, 6);
  for (size_t j = 0; j < 3000; ++j) {
    // Copied sample by sample rather than by a second random fill. The value goes through a
    // double, which holds every float exactly, so both instances get identical input.
    for (int c = 0; c < 2; ++c) inB.Set(c, j, inA.Get(c, j));
  }
  msetest::RunBlocks(a.get(), inA, outA, {1024, 100});
  // The block sizes differ on purpose from those of the other instance, down to a block of one
  // frame. Equal output thus also shows that the result does not depend on how the host cuts the
  // stream.
  msetest::RunBlocks(b.get(), inB, outB, {1, 999});
  EXPECT_EQ(outA.Bytes(0), outB.Bytes(0));
  EXPECT_EQ(outA.Bytes(1), outB.Bytes(1));
  // And the enhancer did run.
  EXPECT_NE(outA.Bytes(0), inA.Bytes(0));
}

TEST(ApiFloat, BypassedBlocksPassEverySampleBitForBit) {
  // Values that arithmetic could alter: both zeros, subnormals, the smallest normal float, the
  // extremes, infinities and samples beyond full scale. A limiter or a multiplication left in the
  // bypass path would change some of them.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-45f, -1e-40f, 1.17549435e-38f,
                            3.4028235e38f, -3.4028235e38f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 7.5f, -123456.78f};
  const int32_t on = 1;
  for (bool interleaved : {true, false}) {
    Effect e = MakeEffect(32, interleaved);
    SetParam(e.get(), PARAM_BYPASS, &on);
    // Twice the length of the table, so 26 frames. The right channel starts three entries later
    // than the left, which pairs different values in a frame and exposes swapped channels.
    const size_t n = 2 * (sizeof specials / sizeof specials[0]);
    HostBlock in(n, 4, interleaved), out(n, 4, interleaved);
    for (size_t j = 0; j < n; ++j) {
      msetest::PutFloat(in.At(0, j), specials[j % (n / 2)]);
      msetest::PutFloat(in.At(1, j), specials[(j + 3) % (n / 2)]);
    }
    msetest::RunBlocks(e.get(), in, out, {5});
    // Compared as bytes because a float comparison would accept 0.0 in place of -0.0.
    EXPECT_EQ(out.Bytes(0), in.Bytes(0)) << interleaved;
    EXPECT_EQ(out.Bytes(1), in.Bytes(1)) << interleaved;
    EXPECT_TRUE(out.GuardsIntact());
  }
}

// Subnormals are kept, never flushed to zero (as 32-bit ARM's NEON or a
// flush-to-zero mode would): an impulse's tail decays into the subnormal
// range and goes on there, the histories holding subnormal values, and a
// subnormal input alone comes out. Flushing would silence both.
TEST(ApiFloat, SubnormalHistoriesAndInputsAreKept) {
  // The test is done in double, where these magnitudes are normal numbers, so it is not itself
  // subject to flushing. Zero is excluded because it is what a flushed value would become.
  auto subnormal = [](double x) {
    return x != 0.0 && std::fabs(x) < std::numeric_limits<float>::min();
  };
  float largestSubnormal;
  const uint32_t largestSubnormalBits = 0x007FFFFFu;
  // Exponent bits all zero and fraction bits all one make the largest subnormal. Copying the bit
  // pattern avoids depending on how a decimal literal is rounded.
  std::memcpy(&largestSubnormal, &largestSubnormalBits, 4);
  const struct {
    const char* name;
    float left, right;
    // The impulse needs 8192 frames for its tail to decay below the normal range, while the
    // subnormal input is in that range from the start, so 64 frames are enough.
    size_t frames;
  } feeds[] = {{"an impulse", 0.5f, -0.25f, 8192}, {"a subnormal", largestSubnormal, 0.0f, 64}};
  for (const auto& f : feeds) {
    for (bool interleaved : {true, false}) {
      SCOPED_TRACE(::testing::Message() << f.name << (interleaved ? ", interleaved" : ", planar"));
      Effect e = MakeEffect(32, interleaved);
      HostBlock in(f.frames, 4, interleaved), out(f.frames, 4, interleaved);
      for (size_t j = 0; j < f.frames; ++j) {
        in.Set(0, j, j == 0 ? f.left : 0.0);
        in.Set(1, j, j == 0 ? f.right : 0.0);
      }
      msetest::RunBlocks(e.get(), in, out, {1024});
      size_t subnormals = 0;
      for (size_t j = 0; j < f.frames; ++j) {
        for (int c = 0; c < 2; ++c) subnormals += subnormal(out.Get(c, j));
      }
      // The count runs over both channels, so for the impulse more than 2048 of 16384 samples must
      // be subnormal, and for the short feed more than 16 of 128.
      EXPECT_GT(subnormals, f.frames / 4);
      // The last frame must still be nonzero on both channels. In the second feed the right input
      // is all zeros, so its subnormal output can only have crossed over from the left.
      EXPECT_TRUE(subnormal(out.Get(0, f.frames - 1)) && subnormal(out.Get(1, f.frames - 1)))
          << out.Get(0, f.frames - 1) << " " << out.Get(1, f.frames - 1);
    }
  }
}

// --- Integer paths -----------------------------------------------------------------

// Integer samples go in as v * k (16-bit: k the float nearest 1/32767;
// 24-bit: v / 8388608, exact) and come out as the processed float, limited to
// +-0.99000001, times the full scale (32767, or 2^31 then shifted right by 8),
// truncated.
float InputScale16() {
  const float k = static_cast<float>(1.0 / 32767.0);
  // The pattern is 2^-15 * (1 + 2^-15). With it 32767 scales to 1.0 after rounding, and -32768 to
  // just beyond -1, about -1.00003. The check makes sure the compiler rounded the constant as
  // expected.
  EXPECT_EQ(Bits(k), 0x38000100u);
  return k;
}

int32_t Written(float x, uint8_t bits) {
  // Must come first: both limit comparisons are false for NaN, so it would pass through them and
  // reach a conversion to integer that is undefined.
  if (std::isnan(x)) return 0;
  const float limit = 0.99000001f;
  if (x > limit) x = limit;
  if (x < -limit) x = -limit;
  if (bits == 16) {
    // The product is kept in float, since its rounding is part of the expected result. After the
    // limiter it is at most about 32439.33, so the conversion cannot overflow.
    const float p = x * 32767.0f;
    return static_cast<int32_t>(p);
  }
  const float p = x * 2147483648.0f;
  const int64_t w = static_cast<int64_t>(p);
  // Division truncates towards zero, but an arithmetic right shift by 8 rounds down, so negatives
  // are adjusted first. For w = -257, (257 + 255) / 256 is 2 and the result is -2, where plain
  // division would give -1.
  return static_cast<int32_t>(w >= 0 ? w / 256 : -((-w + 255) / 256));
}

// The integer instance against a float instance given the scaled samples.
TEST(ApiInteger, FollowsTheFloatPathThroughScalingAndLimiter) {
  for (uint8_t bits : {16, 24}) {
    for (bool interleaved : {true, false}) {
      // The low level keeps the random samples clear of the limiter, so scaling is tested alone;
      // full scale drives the output into it often. The counts at the end confirm both.
      for (double level : {0.05, 1.0}) {
        SCOPED_TRACE(::testing::Message() << int(bits) << "-bit "
                                          << (interleaved ? "interleaved" : "planar") << " level "
                                          << level);
        const size_t n = 5000;
        const int B = BytesOf(bits);
        HostBlock in(n, B, interleaved), out(n, B, interleaved);
        FillRandom(in, bits, 7, level);
        // The extremes of the range, in the first frames.
        const double lo = bits == 16 ? -32768.0 : -8388608.0;
        const double hi = bits == 16 ? 32767.0 : 8388607.0;
        // Opposite extremes on the two channels, swapped in the next frame, give the largest
        // difference between left and right that the format can carry.
        in.Set(0, 0, lo);
        in.Set(1, 0, hi);
        in.Set(0, 1, hi);
        in.Set(1, 1, lo);
        Effect e = MakeEffect(bits, interleaved);
        msetest::RunBlocks(e.get(), in, out, {1024, 17});

        HostBlock fin(n, 4, false), fout(n, 4, false);
        const float k16 = InputScale16();
        for (size_t j = 0; j < n; ++j) {
          for (int c = 0; c < 2; ++c) {
            const float v = static_cast<float>(in.Get(c, j));
            // The two scalings differ in rounding. A 16-bit sample times k is rounded in float, so
            // it must be multiplied just like this and not divided by 32767. A 24-bit sample fits
            // a float's 24-bit significand, and dividing by 2^23 is exact.
            const float x = bits == 16 ? v * k16 : static_cast<float>(in.Get(c, j) / 8388608.0);
            msetest::PutFloat(fin.At(c, j), x);
          }
        }
        Effect ref = MakeEffect(32, false);
        msetest::RunBlocks(ref.get(), fin, fout, {1024});
        int limited = 0, mismatches = 0;
        for (size_t j = 0; j < n; ++j) {
          for (int c = 0; c < 2; ++c) {
            const float x = msetest::GetFloat(fout.At(c, j));
            // The first two frames are left out because they hold the planted extremes, which may
            // reach the limiter even at the low level, where the count has to be 0.
            if (j >= 2 && std::fabs(x) > 0.99f) ++limited;
            const int32_t want = Written(x, bits);
            const int32_t got = static_cast<int32_t>(out.Get(c, j));
            // The counter goes up only on a mismatch, so it holds the full total, while just the
            // first five are printed; a broken path could otherwise report all 10000 samples.
            if (got != want && ++mismatches <= 5) {
              ADD_FAILURE() << "frame " << j << " channel " << c << ": " << got << ", want "
                            << want << " (float " << x << ")";
            }
          }
        }
        EXPECT_EQ(mismatches, 0);
        if (level == 1.0) {
          EXPECT_GT(limited, 1000);  // the limiter was exercised
        } else {
          EXPECT_EQ(limited, 0);
        }
        EXPECT_TRUE(out.GuardsIntact());
      }
    }
  }
}

TEST(ApiInteger, BypassedBlocksPassEverySampleBitForBit) {
  const int32_t on = 1;
  // Includes the full-scale values, which the processing path would pull down to the limit: 32767
  // staying 32767 and not 32439 shows that bypass skips the limiter. Both tables must keep seven
  // entries, as the loop below indexes modulo 7.
  const int32_t values16[] = {-32768, -1, 0, 1, 32767, 12345, -4321};
  const int32_t values24[] = {-8388608, -1, 0, 1, 8388607, 1234567, -7654321};
  for (uint8_t bits : {16, 24}) {
    const int32_t* values = bits == 16 ? values16 : values24;
    for (bool interleaved : {true, false}) {
      Effect e = MakeEffect(bits, interleaved);
      SetParam(e.get(), PARAM_BYPASS, &on);
      HostBlock in(14, BytesOf(bits), interleaved), out(14, BytesOf(bits), interleaved);
      for (size_t j = 0; j < 14; ++j) {
        in.Set(0, j, values[j % 7]);
        in.Set(1, j, values[(j + 2) % 7]);
      }
      msetest::RunBlocks(e.get(), in, out, {3});
      EXPECT_EQ(out.Bytes(0), in.Bytes(0)) << int(bits) << " " << interleaved;
      EXPECT_EQ(out.Bytes(1), in.Bytes(1)) << int(bits) << " " << interleaved;
      EXPECT_TRUE(out.GuardsIntact());
    }
  }
}

TEST(ApiInteger, FullScaleMonoIsLimitedOnEveryFrame) {
  // trunc(0.99000001 * 32767) and trunc(0.99000001 * 2^31) >> 8.
  const struct {
    uint8_t bits;
    int32_t in, out;
  } cases[] = {{16, 32767, 32439},     {16, -32768, -32439},
               {24, 8388607, 8304722}, {24, -8388608, -8304722}};
  for (const auto& c : cases) {
    for (bool interleaved : {true, false}) {
      Effect e = MakeEffect(c.bits, interleaved);
      HostBlock in(3000, BytesOf(c.bits), interleaved), out(3000, BytesOf(c.bits), interleaved);
      for (size_t j = 0; j < 3000; ++j) {
        in.Set(0, j, c.in);
        in.Set(1, j, c.in);
      }
      msetest::RunBlocks(e.get(), in, out, {1024});
      for (size_t j = 0; j < 3000; ++j) {
        // Every frame is checked, from the first, so the result must be beyond the limit before
        // the filters settle as well as after. ASSERT stops at the first bad frame instead of
        // listing thousands.
        ASSERT_EQ(out.Get(0, j), c.out) << int(c.bits) << "-bit in " << c.in << " frame " << j;
        ASSERT_EQ(out.Get(1, j), c.out) << int(c.bits) << "-bit in " << c.in << " frame " << j;
      }
    }
  }
}

TEST(ApiInteger, SilenceStaysSilence) {
  for (const Format& f : kFormats) {
    Effect e = MakeEffect(f.bits, f.interleaved);
    HostBlock in(2000, BytesOf(f.bits), f.interleaved), out(2000, BytesOf(f.bits), f.interleaved);
    in.Fill(0);
    // The output starts as non-zero bytes, so samples that were never written cannot be taken for
    // silence.
    out.Fill(0x5A);
    msetest::RunBlocks(e.get(), in, out, {1024});
    // For the float formats the byte comparison also rules out -0.0, which would compare equal to
    // 0.0 as a number.
    EXPECT_EQ(out.Bytes(0), in.Bytes(0)) << Describe(f);
    EXPECT_EQ(out.Bytes(1), in.Bytes(1)) << Describe(f);
  }
}

// A chain driven outside its domain (a strength so large that the side gain
// is infinite) yields NaN: with mono input the side signal is 0, and 0 times
// an infinite gain is NaN from the first frame on. Integer formats write it
// as 0 rather than an undefined conversion.
TEST(ApiInteger, NotANumberIsWrittenAsZero) {
  const int32_t huge = std::numeric_limits<int32_t>::max();
  {
    Effect f = MakeEffect(32, true);
    SetParam(f.get(), PARAM_STRENGTH, &huge);
    HostBlock in(64, 4, true), out(64, 4, true);
    FillRandom(in, 32, 8);
    for (size_t j = 0; j < 64; ++j) in.Set(1, j, in.Get(0, j));
    msetest::RunBlocks(f.get(), in, out, {64});
    // The float instance shows that this setting really produces NaN. Without that, the zeros
    // expected from the integer formats below could have another cause.
    for (size_t j = 0; j < 64; ++j) EXPECT_TRUE(std::isnan(out.Get(0, j))) << j;
  }
  for (uint8_t bits : {16, 24}) {
    for (bool interleaved : {true, false}) {
      Effect e = MakeEffect(bits, interleaved);
      SetParam(e.get(), PARAM_STRENGTH, &huge);
      HostBlock in(300, BytesOf(bits), interleaved), out(300, BytesOf(bits), interleaved);
      FillRandom(in, bits, 9);
      for (size_t j = 0; j < 300; ++j) in.Set(1, j, in.Get(0, j));
      // A non-zero pattern, so that the zeros read back must have been written by the call.
      out.Fill(0x77);
      msetest::RunBlocks(e.get(), in, out, {128});
      for (size_t j = 0; j < 300; ++j) {
        ASSERT_EQ(out.Get(0, j), 0.0) << int(bits) << " frame " << j;
        ASSERT_EQ(out.Get(1, j), 0.0) << int(bits) << " frame " << j;
      }
    }
  }
}

// At 32768 Hz with a 250 ms fade the gain moves by exactly 2^-12 per frame:
// g = 1 - (j + 1) / 4096 down to 0 on frame index 4095; index 4096 goes below
// 0 and is the bottom (gain 0, switch); then g = (j - 4096) / 4096 up to 1 on
// index 8192, and 1 from there on.
double ExactFadeGain(size_t j) {
  // The whole fade is 32768 * 0.25 = 8192 frames, half down and half up. Multiples of 2^-12 are
  // exact in binary, so a gain built up frame by frame has no rounding error and can be compared
  // with ==. For j = 0 it is 4095/4096.
  if (j <= 4095) return 1.0 - static_cast<double>(j + 1) / 4096.0;
  if (j == 4096) return 0.0;
  if (j <= 8192) return static_cast<double>(j - 4096) / 4096.0;
  return 1.0;
}

// Under a fade, processed integer samples are scaled by M = trunc(F g) and
// bypassed ones on the integer scale: 16-bit trunc(s g), 24-bit
// trunc(256 s g) shifted right by 8 (so small negatives stay at -1).
TEST(ApiInteger, FadeScalesOnTheIntegerScale) {
  // 10000 frames cover the fade, which reaches gain 1 at index 8192, and a stretch of plain bypass
  // after it.
  const size_t n = 10000, block = 1000;
  for (uint8_t bits : {16, 24}) {
    for (bool interleaved : {true, false}) {
      SCOPED_TRACE(::testing::Message() << int(bits) << "-bit "
                                        << (interleaved ? "interleaved" : "planar"));
      const int B = BytesOf(bits);
      HostBlock in(n, B, interleaved), out(n, B, interleaved);
      // Samples below 2^12 in magnitude keep every product exact.
      const int32_t fixed[] = {1000, -1001, 1, -1, 4095, -4096, 0, 7};
      std::mt19937 rng(17);
      for (size_t j = 0; j < n; ++j) {
        in.Set(0, j, fixed[j % 8]);
        // The remainder is 0 to 8190, so the samples run from -4095 to 4095. The cast comes before
        // the subtraction, which would otherwise wrap around in unsigned arithmetic.
        in.Set(1, j, static_cast<int32_t>(rng() % 8191) - 4095);
      }
      Effect e = MakeEffect(bits, interleaved, 32768);
      const int32_t fadeTime = 250;
      SetParam(e.get(), PARAM_FADE_TIME, &fadeTime);
      SetParam(e.get(), PARAM_BYPASS, &kFadeOnValue);
      msetest::RunBlocks(e.get(), in, out, {block});
      EXPECT_EQ(GetParam(e.get(), PARAM_BYPASS), 1);

      // The processed samples, from a float instance at the same rate.
      HostBlock fin(n, 4, false), fout(n, 4, false);
      const float k16 = InputScale16();
      for (size_t j = 0; j < n; ++j) {
        for (int c = 0; c < 2; ++c) {
          const float v = static_cast<float>(in.Get(c, j));
          msetest::PutFloat(fin.At(c, j), bits == 16 ? v * k16
                                                     : static_cast<float>(in.Get(c, j) / 8388608.0));
        }
      }
      // The reference gets neither a fade nor a bypass, so its output is the processed signal at
      // gain 1, and the loop below applies the gain itself. Only its first 5000 frames are
      // compared.
      Effect ref = MakeEffect(32, false, 32768);
      msetest::RunBlocks(ref.get(), fin, fout, {block});

      for (size_t j = 0; j < n; ++j) {
        const double g = ExactFadeGain(j);
        // The bottom at index 4096 falls in the block of frames 4000 to 4999. Its remaining frames
        // are still processed although the gain is rising again, and bypassed samples begin at
        // 5000.
        const bool processed = j < 5000;  // the bottom's block keeps its mode
        for (int c = 0; c < 2; ++c) {
          const double s = in.Get(c, j);
          double want;
          if (processed) {
            float x = msetest::GetFloat(fout.At(c, j));
            // Limiting comes before the gain. In the other order a loud sample would be faded from
            // its unlimited value and come out too large.
            x = std::fmax(-0.99000001f, std::fmin(0.99000001f, x));
            const double full = bits == 16 ? 32767.0 : 2147483648.0;
            // The scale is a whole number: at the first frame of the fade a 16-bit sample uses
            // trunc(32767 * 4095 / 4096) = 32759. At 2^31 each gain step is 2^19, so the 24-bit
            // scale loses nothing here.
            const float M = static_cast<float>(std::trunc(full * g));
            const float p = x * M;
            const double w = std::trunc(static_cast<double>(p));
            // Rounding down after the truncation stands for the arithmetic shift by 8; truncating
            // twice would give small negative samples 0 instead of -1.
            want = bits == 16 ? w : std::floor(w / 256.0);
          } else {
            // For s = -1001 at gain 0.5 the 16-bit result is trunc(-500.5) = -500. In 24-bit, 256
            // * s * g is -128128, and dividing by 256 and rounding down gives -501.
            want = bits == 16 ? std::trunc(s * g) : std::floor(std::trunc(256.0 * s * g) / 256.0);
          }
          ASSERT_EQ(out.Get(c, j), want) << "frame " << j << " channel " << c << " gain " << g;
        }
      }
      // The cases at gain exactly 0.5 (index 6144 while rising,
      // bypassed): 1000 and -1001 become 500 and -500 in 16-bit, 500 and -501
      // in 24-bit; 1 and -1 become 0 and -1 in 24-bit.
      ASSERT_EQ(ExactFadeGain(6144), 0.5);
      EXPECT_EQ(out.Get(0, 6144), 500.0);   // 6144 % 8 == 0: 1000
      // The gain is already 2049/4096 here, so -1001 becomes about -500.74, which still truncates
      // to -500 and rounds down to -501.
      EXPECT_EQ(out.Get(0, 6145), bits == 16 ? -500.0 : -501.0);
      EXPECT_EQ(out.Get(0, 6146), 0.0);
      EXPECT_EQ(out.Get(0, 6147), bits == 16 ? 0.0 : -1.0);
      // Index 2047 is at gain 0.5 while processed: the comparison above used
      // M = trunc(32767 * 0.5) = 16383 for it.
      ASSERT_EQ(ExactFadeGain(2047), 0.5);
      EXPECT_TRUE(out.GuardsIntact());
    }
  }
}

// --- Buffers ---------------------------------------------------------------------

TEST(ApiBuffers, InPlaceEqualsSeparateBuffers) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(Describe(f));
    const int B = BytesOf(f.bits);
    HostBlock in(2500, B, f.interleaved), out(2500, B, f.interleaved),
        shared(2500, B, f.interleaved);
    FillRandom(in, f.bits, 10, 0.5);
    for (size_t j = 0; j < 2500; ++j) {
      for (int c = 0; c < 2; ++c) shared.Set(c, j, in.Get(c, j));
    }
    Effect a = MakeEffect(f.bits, f.interleaved), b = MakeEffect(f.bits, f.interleaved);
    msetest::RunBlocks(a.get(), in, out, {1024, 300});
    // The same block serves as input and output. Each output channel depends on both inputs, so
    // writing one before the other has been read would change the result compared with the
    // separate buffers.
    msetest::RunBlocks(b.get(), shared, shared, {1024, 300});
    EXPECT_EQ(shared.Bytes(0), out.Bytes(0));
    EXPECT_EQ(shared.Bytes(1), out.Bytes(1));
    EXPECT_TRUE(shared.GuardsIntact());
  }
}

TEST(ApiBuffers, WideFramesLeaveTheExtraChannelsAlone) {
  for (uint8_t bits : {16, 24, 32}) {
    for (int channels : {3, 4, 8}) {
      SCOPED_TRACE(::testing::Message() << int(bits) << "-bit, " << channels << " channels");
      const int B = BytesOf(bits);
      Effect wide = MakeEffect(bits, true);
      // InitEffect takes two channels only, so a wider frame is reached by re-initialising a
      // stereo instance with the larger channel count.
      ASSERT_EQ(ReinitEffect(wide.get(), bits, static_cast<uint8_t>(channels), 1, 48000),
                RESULT_OK);
      Effect narrow = MakeEffect(bits, true);
      HostBlock in(2100, B, true, channels), out(2100, B, true, channels);
      HostBlock in2(2100, B, true), out2(2100, B, true);
      // This fills the extra channels with noise too. If the call copied them to the output, or
      // mixed them into the first two, the checks below would notice.
      FillRandom(in, bits, 11, 0.5);
      for (size_t j = 0; j < 2100; ++j) {
        for (int c = 0; c < 2; ++c) in2.Set(c, j, in.Get(c, j));
      }
      out.Fill(0xC3);
      msetest::RunBlocks(wide.get(), in, out, {1024, 52});
      msetest::RunBlocks(narrow.get(), in2, out2, {1024, 52});
      EXPECT_EQ(out.Bytes(0), out2.Bytes(0));
      EXPECT_EQ(out.Bytes(1), out2.Bytes(1));
      for (int c = 2; c < channels; ++c) {
        // The untouched fill pattern shows that the extra channels are neither copied nor cleared.
        EXPECT_EQ(out.Bytes(c), std::vector<unsigned char>(2100 * B, 0xC3)) << "channel " << c;
      }
      EXPECT_TRUE(out.GuardsIntact());
    }
  }
}

// Buffers of exactly the block's bytes, from the heap, so that a sanitizer
// sees any access past their end; and buffers at every misalignment.
TEST(ApiBuffers, PackedSamplesUseExactlyTheirBytes) {
  const size_t n = 777;
  for (bool interleaved : {true, false}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "planar");
    // Packed 24-bit data, so 4662 bytes interleaved or 2331 per planar channel. Reading the last
    // sample with a 4-byte load would already go one byte past the end.
    const size_t size = interleaved ? n * 6 : n * 3;
    std::unique_ptr<unsigned char[]> in[2] = {std::make_unique<unsigned char[]>(size),
                                              std::make_unique<unsigned char[]>(size)};
    std::unique_ptr<unsigned char[]> out[2] = {std::make_unique<unsigned char[]>(size),
                                               std::make_unique<unsigned char[]>(size)};
    std::mt19937 rng(12);
    for (size_t i = 0; i < size; ++i) {
      in[0][i] = static_cast<unsigned char>(rng());
      in[1][i] = static_cast<unsigned char>(rng());
    }
    Effect e = MakeEffect(24, interleaved);
    void* inArg = in[0].get();
    void* outArg = out[0].get();
    // For planar audio Process takes a pointer to an array of channel pointers, and for
    // interleaved audio the sample buffer itself. Both pass as void pointers, so the compiler
    // cannot catch a mix-up.
    void* inPlanar[2] = {in[0].get(), in[1].get()};
    void* outPlanar[2] = {out[0].get(), out[1].get()};
    if (!interleaved) {
      inArg = inPlanar;
      outArg = outPlanar;
    }
    Process(inArg, outArg, e.get(), static_cast<uint16_t>(n));

    // The same samples through guarded buffers at each misalignment.
    for (size_t misalign : {0, 1, 2, 3}) {
      HostBlock gin(n, 3, interleaved, 2, misalign), gout(n, 3, interleaved, 2, misalign);
      for (size_t j = 0; j < n; ++j) {
        for (int c = 0; c < 2; ++c) {
          // The position of a packed sample: for frame 10, channel 1 it is byte 10 * 6 + 3 = 63
          // when interleaved, or byte 30 of that channel's own buffer when planar.
          const unsigned char* p = interleaved ? in[0].get() + j * 6 + c * 3 : in[c].get() + j * 3;
          std::memcpy(gin.At(c, j), p, 3);
        }
      }
      // A new instance for each misalignment, because the histories carry over from call to call
      // and a reused one would not repeat the reference output.
      Effect g = MakeEffect(24, interleaved);
      Process(gin.Arg(), gout.Arg(), g.get(), static_cast<uint16_t>(n));
      EXPECT_TRUE(gout.GuardsIntact()) << "misalign " << misalign;
      EXPECT_TRUE(gin.GuardsIntact()) << "misalign " << misalign;
      for (size_t j = 0; j < n; ++j) {
        for (int c = 0; c < 2; ++c) {
          const unsigned char* p =
              interleaved ? out[0].get() + j * 6 + c * 3 : out[c].get() + j * 3;
          ASSERT_EQ(std::memcmp(gout.At(c, j), p, 3), 0) << "frame " << j << " misalign " << misalign;
        }
      }
    }
  }
}

TEST(ApiBuffers, MisalignedBuffersGiveTheSameSamples) {
  for (const Format& f : kFormats) {
    const int B = BytesOf(f.bits);
    HostBlock in(1500, B, f.interleaved), want(1500, B, f.interleaved);
    FillRandom(in, f.bits, 13, 0.5);
    Effect ref = MakeEffect(f.bits, f.interleaved);
    msetest::RunBlocks(ref.get(), in, want, {700});
    for (size_t misalign : {1, 2, 3}) {
      SCOPED_TRACE(Describe(f) << " misalign " << misalign);
      HostBlock min(1500, B, f.interleaved, 2, misalign), mout(1500, B, f.interleaved, 2, misalign);
      for (size_t j = 0; j < 1500; ++j) {
        // Copied as bytes, since a typed load or store at these addresses would itself be
        // misaligned.
        for (int c = 0; c < 2; ++c) std::memcpy(min.At(c, j), in.At(c, j), B);
      }
      Effect e = MakeEffect(f.bits, f.interleaved);
      msetest::RunBlocks(e.get(), min, mout, {700});
      EXPECT_EQ(mout.Bytes(0), want.Bytes(0));
      EXPECT_EQ(mout.Bytes(1), want.Bytes(1));
      EXPECT_TRUE(mout.GuardsIntact());
    }
  }
}

// A block longer than MAX_BLOCK_FRAMES is processed as the host would have
// split it, also while a fade runs across the splits.
TEST(ApiBuffers, LongBlocksEqualTheHostSplittingThem) {
  // At 48000 Hz 60 ms is 2880 frames, with the bottom near frame 1440. The switch to bypass thus
  // falls inside the first call of 3000 frames, and must take effect at the same split as it does
  // for the host that cuts the stream itself.
  const int32_t fadeTime = 60, fade = BYPASS_WITH_FADE | 1;
  for (const Format& f : kFormats) {
    for (bool fading : {false, true}) {
      SCOPED_TRACE(Describe(f) << (fading ? " fading" : ""));
      const int B = BytesOf(f.bits);
      const size_t n = 6000;
      HostBlock in(n, B, f.interleaved), whole(n, B, f.interleaved), split(n, B, f.interleaved);
      FillRandom(in, f.bits, 14, 0.5);
      Effect a = MakeEffect(f.bits, f.interleaved), b = MakeEffect(f.bits, f.interleaved);
      if (fading) {
        for (EffectInstance* e : {a.get(), b.get()}) {
          SetParam(e, PARAM_FADE_TIME, &fadeTime);
          SetParam(e, PARAM_BYPASS, &fade);
        }
      }
      msetest::RunBlocks(a.get(), in, whole, {3000, 3000});
      // 1024 + 1024 + 952 makes up one call of 3000 frames, so the pieces match those that the
      // long call has to be cut into.
      msetest::RunBlocks(b.get(), in, split, {1024, 1024, 952});
      EXPECT_EQ(whole.Bytes(0), split.Bytes(0));
      EXPECT_EQ(whole.Bytes(1), split.Bytes(1));
      EXPECT_TRUE(whole.GuardsIntact());
      EXPECT_EQ(GetParam(a.get(), PARAM_BYPASS), GetParam(b.get(), PARAM_BYPASS));
    }
  }
  // The largest count a call can carry.
  Effect e = MakeEffect(16, true);
  HostBlock in(65535, 2, true), out(65535, 2, true);
  FillRandom(in, 16, 15, 0.2);
  // The count is a 16-bit number, so 65535 is its maximum: 63 blocks of 1024 frames and a last one
  // of 1023. A frame counter that wrapped around would show here.
  Process(in.Arg(), out.Arg(), e.get(), 65535);
  EXPECT_TRUE(out.GuardsIntact());
}

TEST(ApiBuffers, ZeroFramesWritesNothing) {
  for (const Format& f : kFormats) {
    Effect e = MakeEffect(f.bits, f.interleaved);
    HostBlock in(4, BytesOf(f.bits), f.interleaved), out(4, BytesOf(f.bits), f.interleaved);
    FillRandom(in, f.bits, 16);
    out.Fill(0x3C);
    // An empty block is a valid request and not an error. The fill pattern then shows that not
    // even the first frame was written.
    EXPECT_EQ(Process(in.Arg(), out.Arg(), e.get(), 0), RESULT_OK);
    EXPECT_EQ(out.Bytes(0), std::vector<unsigned char>(4 * BytesOf(f.bits), 0x3C)) << Describe(f);
    EXPECT_TRUE(out.GuardsIntact());
  }
}

}  // namespace
