// The interleaved chain against the straightforward one, bit for bit: random
// signals, every preset, the design rates and others, side-gain changes and
// blocks split at random, outputs and histories after every block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/enhancer.h"
#include "dsp/lanes.h"
#include "host/instance.h"
#include "tests/support/bits.h"
#include "tests/support/lane_encodings.h"

namespace {

using mse::EnhancerParams;
using mse::EnhancerState;

using msetest::Bits;

// Equal bits; any NaN matches any NaN, since the sign and payload of a NaN
// depend on operand order, which the arithmetic leaves open.
bool Same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return Bits(a) == Bits(b);
}

// Every schedule this machine can run (on x86 SSE2 everywhere, AVX and
// AVX-512 where the processor has them; NEON on AArch64).
std::vector<mse::LaneEncoding> Encodings() { return msetest::AvailableLaneEncodings(); }

const char* Name(mse::LaneEncoding e) { return mse::LaneEncodingName(e); }

struct Twin {
  EnhancerState fast;
  EnhancerState reference;
  Twin(const EnhancerParams& p, float rate, mse::LaneEncoding encoding) {
    // Whatever the memory held before must not matter.
    std::memset(&fast, 0xA7, sizeof fast);
    std::memset(&reference, 0x5C, sizeof reference);
    mse::ConfigureEnhancer(&p, rate, &fast);
    mse::ConfigureEnhancer(&p, rate, &reference);
    fast.lanes = encoding;
  }
};

// In whichever form each state holds them.
::testing::AssertionResult SameHistories(const EnhancerState& a, const EnhancerState& b) {
  float ha[mse::kEnhancerHistoryFloats], hb[mse::kEnhancerHistoryFloats];
  mse::ReadHistories(&a, ha);
  mse::ReadHistories(&b, hb);
  for (int i = 0; i < mse::kEnhancerHistoryFloats; ++i) {
    if (!Same(ha[i], hb[i])) {
      return ::testing::AssertionFailure()
             << "history " << i / 6 << "[" << i % 6 << "] " << ha[i] << " vs " << hb[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs one block through both: `fastRun` is ProcessEnhancer or the kernel.
// The fast outputs carry guard values after the block that must survive.
using ChainRun = void (*)(const float* const[2], float* const[2], int32_t, EnhancerState*);

::testing::AssertionResult Block(Twin& t, ChainRun fastRun, const float* L, const float* R,
                                 int32_t n, bool inPlace) {
  const float kGuard = -1234.5f;
  std::vector<float> fl(L, L + n), fr(R, R + n), rl(n), rr(n);
  fl.push_back(kGuard);
  fr.push_back(kGuard);
  const float* in[2] = {L, R};
  float* refOut[2] = {rl.data(), rr.data()};
  mse::ProcessEnhancerReference(in, refOut, n, &t.reference);
  std::vector<float> ol(n + 1, 7.0f), orr(n + 1, 7.0f);
  ol[n] = orr[n] = kGuard;
  if (inPlace) {
    const float* fin[2] = {fl.data(), fr.data()};
    float* fout[2] = {fl.data(), fr.data()};
    fastRun(fin, fout, n, &t.fast);
    ol = fl;
    orr = fr;
  } else {
    float* fout[2] = {ol.data(), orr.data()};
    fastRun(in, fout, n, &t.fast);
  }
  if (ol[n] != kGuard || orr[n] != kGuard) {
    return ::testing::AssertionFailure() << "wrote past " << n << " frames";
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!Same(ol[i], rl[i]) || !Same(orr[i], rr[i])) {
      return ::testing::AssertionFailure() << "frame " << i << " of " << n << ": (" << ol[i] << ", "
                                           << orr[i] << ") vs (" << rl[i] << ", " << rr[i] << ")";
    }
  }
  return SameHistories(t.fast, t.reference);
}

// Noise with bursts of sines, steps and quiet stretches, on both channels
// with partly shared content so that mid and side both carry signal.
std::vector<float> Signal(std::mt19937& rng, size_t n, float level) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  double phase = 0.0;
  const double step = 0.01 + 0.2 * (rng() % 1000) / 1000.0;
  for (size_t i = 0; i < n; ++i) {
    switch ((i / 700) % 4) {
      case 0:
        v[i] = level * u(rng);
        break;
      case 1:
        v[i] = level * static_cast<float>(std::sin(phase));
        phase += step;
        break;
      case 2:
        v[i] = (i / 50) % 2 ? level : -level;
        break;
      default:
        v[i] = 1e-3f * level * u(rng);
        break;
    }
  }
  return v;
}

// Block lengths: the ramp lengths and chunk edges first, then random.
std::vector<int32_t> Splits(std::mt19937& rng, size_t total) {
  const int32_t edges[] = {1, 2, 3, 8, 9, 10, 63, 64, 65, 127, 128, 129, 480, 1024, 4, 17};
  std::vector<int32_t> s;
  size_t used = 0;
  for (int32_t e : edges) {
    if (used + e > total) break;
    s.push_back(e);
    used += e;
  }
  while (used < total) {
    int32_t n = 1 + static_cast<int32_t>(rng() % 1100);
    if (used + n > total) n = static_cast<int32_t>(total - used);
    s.push_back(n);
    used += n;
  }
  return s;
}

struct Case {
  int preset;
  float rate;
};

class FastChain : public ::testing::TestWithParam<Case> {};

TEST_P(FastChain, MatchesReferenceAcrossSplitsAndSideGainChanges) {
  const Case c = GetParam();
  std::mt19937 rng(1000 * c.preset + static_cast<uint32_t>(c.rate));
  const size_t total = 40000;
  std::vector<float> L = Signal(rng, total, 0.9f), R = Signal(rng, total, 0.7f);
  for (size_t i = 0; i < total; i += 3) R[i] = 0.5f * (R[i] + L[i]);
  for (mse::LaneEncoding e : Encodings()) {
    for (ChainRun run : {ChainRun(mse::ProcessEnhancerKernel), ChainRun(mse::ProcessEnhancer)}) {
      Twin t(mse::PresetParams(c.preset), c.rate, e);
      size_t at = 0;
      int block = 0;
      for (int32_t n : Splits(rng, total)) {
        ASSERT_TRUE(Block(t, run, L.data() + at, R.data() + at, n, block % 5 == 3))
            << Name(e) << ", block " << block << " at frame " << at;
        at += n;
        ++block;
        if (block % 7 == 0) {
          // The strength control's direct write, between blocks.
          float db = -34.0f + 33.0f * (rng() % 1000) / 1000.0f;
          mse::SetEnhancerSideGain(&t.fast, db);
          mse::SetEnhancerSideGain(&t.reference, db);
        }
      }
    }
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int p = 0; p < 5; ++p) {
    for (float rate : {48000.0f, 44100.0f, 32000.0f, 96000.0f, 22050.0f}) {
      cases.push_back({p, rate});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(PresetsAndRates, FastChain, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "preset" + std::to_string(info.param.preset) + "_" +
                                  std::to_string(static_cast<int>(info.param.rate));
                         });

// Values at the edges of the float range: subnormal inputs (kept, not
// flushed), huge ones that overflow inside the chain, infinities and NaN,
// which then poison the histories in the same places.
TEST(FastChainEdges, SubnormalHugeAndNonFiniteInputsMatch) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kDenorm = std::numeric_limits<float>::denorm_min();
  struct Feed {
    const char* name;
    float left, right;
  } feeds[] = {
      {"subnormal", 1000 * kDenorm, -3 * kDenorm},
      {"huge", 3e38f, -3e38f},
      {"infinite", kInf, 0.0f},
      {"nan", 0.0f, kNaN},
      {"negative zero", -0.0f, -0.0f},
  };
  for (const Feed& f : feeds) {
    for (mse::LaneEncoding e : Encodings()) {
      for (ChainRun run : {ChainRun(mse::ProcessEnhancerKernel), ChainRun(mse::ProcessEnhancer)}) {
        Twin t(mse::PresetParams(3), 48000.0f, e);
        std::vector<float> L(300, 0.0f), R(300, 0.0f);
        for (size_t i = 0; i < L.size(); i += 37) {
          L[i] = f.left;
          R[i] = f.right;
        }
        for (int32_t n : {5, 100, 195}) {
          size_t at = n == 5 ? 0 : n == 100 ? 5 : 105;
          EXPECT_TRUE(Block(t, run, L.data() + at, R.data() + at, n, false))
              << f.name << ", " << Name(e);
        }
      }
    }
  }
}

// A bypass parameter set in the enhancer copies its input, and a count of
// zero or less touches nothing.
TEST(FastChainEdges, BypassCopiesAndEmptyBlocksTouchNothing) {
  EnhancerParams p = mse::PresetParams(2);
  p.bypass = std::numeric_limits<float>::quiet_NaN();
  Twin t(p, 48000.0f, mse::DetectLaneEncoding());
  std::vector<float> L = {0.25f, -0.0f, 3e-39f}, R = {1.0f, 2.0f, -5.0f};
  ASSERT_TRUE(Block(t, mse::ProcessEnhancer, L.data(), R.data(), 3, false));
  float out[2] = {9.0f, 9.0f};
  float* o[2] = {out, out + 1};
  const float* in[2] = {L.data(), R.data()};
  mse::ProcessEnhancer(in, o, 0, &t.fast);
  mse::ProcessEnhancer(in, o, -4, &t.fast);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[1], 9.0f);
}

// Frames in other layouts than planar: interleaved stereo (read and
// written directly), in place, a stride of 3 with a foreign sample in each
// frame, and a stride of 2 with the channels apart. Long enough silences to
// reach the replay, random block lengths; the samples between the frames
// stay untouched.
TEST(FastChainLayouts, StridedFramesMatchTheReference) {
  struct Layout {
    const char* name;
    int32_t stride;
    size_t rightOffset;  // floats from left to right
    bool inPlace;
  } layouts[] = {
      {"interleaved", 2, 1, false},
      {"interleaved in place", 2, 1, true},
      {"stride 3", 3, 1, false},
      {"stride 2, channels apart", 2, 0, false},
  };
  const float kForeign = -77.0f;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.7f, 0.7f);
  const size_t total = 30000;
  std::vector<float> L(total, 0.0f), R(total, 0.0f);
  for (size_t i = 0; i < total; ++i) {
    if (i < 8000 || i > 27000) L[i] = u(rng), R[i] = u(rng);
  }
  for (const Layout& l : layouts) {
    for (mse::LaneEncoding e : Encodings()) {
      Twin t(mse::PresetParams(1), 48000.0f, e);
      bool replayed = false;
      for (size_t at = 0; at < total;) {
        int32_t n = 1 + static_cast<int32_t>(rng() % 1500);
        if (at + n > total) n = static_cast<int32_t>(total - at);
        // Left samples at 0, stride, ...; right ones after them or apart.
        const size_t rightBase = l.rightOffset ? l.rightOffset : n * l.stride + 5;
        std::vector<float> in(rightBase + n * l.stride + 1, kForeign), out(in.size(), kForeign);
        for (int32_t j = 0; j < n; ++j) {
          in[j * l.stride] = L[at + j];
          in[rightBase + j * l.stride] = R[at + j];
        }
        float* dst = l.inPlace ? in.data() : out.data();
        if (l.inPlace) out = in;
        mse::ProcessEnhancerFrames({in.data(), in.data() + rightBase, l.stride},
                                   {dst, dst + rightBase, l.stride}, n, &t.fast);
        std::vector<float> rl(n), rr(n);
        const float* rin[2] = {L.data() + at, R.data() + at};
        float* rout[2] = {rl.data(), rr.data()};
        mse::ProcessEnhancerReference(rin, rout, n, &t.reference);
        std::vector<bool> frameSample(in.size(), false);
        for (int32_t j = 0; j < n; ++j) {
          frameSample[j * l.stride] = frameSample[rightBase + j * l.stride] = true;
          ASSERT_TRUE(Same(dst[j * l.stride], rl[j]) && Same(dst[rightBase + j * l.stride], rr[j]))
              << l.name << ", " << Name(e) << ", frame " << at + j;
        }
        for (size_t k = 0; k < in.size(); ++k) {
          if (!frameSample[k]) {
            ASSERT_EQ(Bits(dst[k]), Bits(kForeign)) << l.name << " at " << k;
          }
        }
        replayed = replayed || t.fast.silence.mode == mse::SILENCE_REPLAYING;
        at += n;
      }
      EXPECT_TRUE(replayed) << l.name;
      EXPECT_TRUE(SameHistories(t.fast, t.reference)) << l.name << ", " << Name(e);
    }
  }
}

// The schedule leaves out the mid sections' product b0 × x, which is x
// only because their b0 is exactly 1; and the library picks a schedule
// this machine runs.
TEST(FastChainAssumptions, MidLeadingCoefficientIsOneAndTheEncodingRunsHere) {
  for (int r = 0; r < mse::kDesignRateCount; ++r) {
    for (int k = 0; k < 2; ++k) EXPECT_EQ(Bits(mse::MidEqTable[r][k].b0), Bits(1.0f));
  }
  const mse::LaneEncoding chosen = mse::DetectLaneEncoding();
  EXPECT_TRUE(mse::LaneEncodingAvailable(chosen));
  // Every build with encodings has one that runs everywhere (SSE2, NEON).
  if (mse::kLaneEncodingCount > 0) {
    EXPECT_NE(chosen, mse::LANES_NONE);
  }
}

}  // namespace
