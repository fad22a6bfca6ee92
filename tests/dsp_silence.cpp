// Digital silence after signal: the chain finds the period of its settled
// histories and replays it. Every output must still equal the
// straightforward chain's, bit for bit, through side-gain changes, lone
// non-zero samples, negative zeros and the return of the signal, and the
// histories must be exact once the replay is left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/enhancer.h"
#include "host/instance.h"
#include "tests/support/bits.h"

namespace {

using mse::EnhancerParams;
using mse::EnhancerState;

using msetest::Bits;

// In whichever form each state holds them.
bool SameHistories(const EnhancerState& a, const EnhancerState& b) {
  float ha[mse::kEnhancerHistoryFloats], hb[mse::kEnhancerHistoryFloats];
  mse::ReadHistories(&a, ha);
  mse::ReadHistories(&b, hb);
  return std::memcmp(ha, hb, sizeof ha) == 0;
}

// What happens to the stream between two blocks, or inside one.
enum Event { NONE, SIDE_GAIN, LONE_SAMPLE, NEGATIVE_ZERO, SIGNAL_AGAIN };

struct Case {
  const char* name;
  int preset;
  float rate;
  int32_t noiseRepeat;  // the signal repeats after this many frames (0: never)
  Event event;          // in the middle of the silence
  int32_t silence = 96000;
  int32_t eventAfter = 60000;  // frames into the silence
  // The event finds the replay more than a catch-up stretch into its
  // period, so that bringing the histories up to date takes several.
  bool longCatchUp = false;
};

// gtest prints a parameter it cannot print as its bytes, padding and all.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Silence : public ::testing::TestWithParam<Case> {};

TEST_P(Silence, ReplayMatchesTheReferenceBitForBit) {
  const Case c = GetParam();
  std::mt19937 rng(c.preset * 7 + static_cast<uint32_t>(c.rate) + c.event);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  const size_t signal = 14400, silence = c.silence, tail = 3000;
  const size_t total = signal + silence + tail;
  std::vector<float> L(total, 0.0f), R(total, 0.0f);
  for (size_t i = 0; i < signal; ++i) {
    const size_t k = c.noiseRepeat ? i % c.noiseRepeat : i;
    if (c.noiseRepeat && k != i) {
      L[i] = L[k];
      R[i] = R[k];
      continue;
    }
    L[i] = u(rng);
    R[i] = 0.5f * L[i] + u(rng);
  }
  for (size_t i = signal + silence; i < total; ++i) L[i] = R[i] = u(rng);
  const size_t eventAt = signal + c.eventAfter;
  if (c.event == LONE_SAMPLE) L[eventAt] = 1e-6f;
  if (c.event == NEGATIVE_ZERO) R[eventAt] = -0.0f;
  if (c.event == SIGNAL_AGAIN) {
    for (size_t i = eventAt; i < eventAt + 500; ++i) L[i] = R[i] = u(rng);
  }

  EnhancerState fast, reference;
  const EnhancerParams p = mse::PresetParams(c.preset);
  mse::ChooseLaneEncoding(&fast);
  mse::ConfigureEnhancer(&p, c.rate, &fast);
  mse::ConfigureEnhancer(&p, c.rate, &reference);
  std::vector<float> fl(1024), fr(1024), rl(1024), rr(1024);
  bool replayed = false, eventDone = false;
  for (size_t at = 0; at < total;) {
    int32_t n = 1 + static_cast<int32_t>(rng() % 1024);
    if (at + n > total) n = static_cast<int32_t>(total - at);
    if (c.event == SIDE_GAIN && !eventDone && at + n > eventAt) {
      // Between blocks, in the middle of the replay.
      ASSERT_EQ(fast.silence.mode, mse::SILENCE_REPLAYING);
      if (c.longCatchUp) {
        ASSERT_GT(fast.silence.phase % fast.silence.period, mse::kSilenceStretch)
            << "period " << fast.silence.period;
      }
      mse::SetEnhancerSideGain(&fast, -30.0f);
      mse::SetEnhancerSideGain(&reference, -30.0f);
      ASSERT_TRUE(SameHistories(fast, reference)) << "side gain changed at " << at;
      eventDone = true;
    }
    const float* in[2] = {L.data() + at, R.data() + at};
    float* fo[2] = {fl.data(), fr.data()};
    float* ro[2] = {rl.data(), rr.data()};
    mse::ProcessEnhancer(in, fo, n, &fast);
    mse::ProcessEnhancerReference(in, ro, n, &reference);
    for (int32_t j = 0; j < n; ++j) {
      ASSERT_EQ(Bits(fl[j]), Bits(rl[j])) << "left, frame " << at + j;
      ASSERT_EQ(Bits(fr[j]), Bits(rr[j])) << "right, frame " << at + j;
    }
    replayed = replayed || fast.silence.mode == mse::SILENCE_REPLAYING;
    at += n;
  }
  EXPECT_TRUE(replayed) << "period " << fast.silence.period;
  // The signal came back last: histories exact again.
  EXPECT_TRUE(SameHistories(fast, reference));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Silence,
    ::testing::Values(Case{"preset0_48k", 0, 48000.0f, 0, NONE},
                      Case{"preset2_48k_period420", 2, 48000.0f, 0, NONE},
                      Case{"preset3_44k", 3, 44100.0f, 32, NONE},
                      Case{"preset4_32k_period540", 4, 32000.0f, 32, NONE},
                      Case{"preset1_96k_sideGain", 1, 96000.0f, 0, SIDE_GAIN},
                      Case{"preset3_32k_sideGainAfterLongTail", 3, 32000.0f, 32, SIDE_GAIN,
                           160000, 150000, true},
                      Case{"preset3_48k_loneSample", 3, 48000.0f, 0, LONE_SAMPLE},
                      Case{"preset0_44k_negativeZero", 0, 44100.0f, 0, NEGATIVE_ZERO},
                      Case{"preset2_32k_signalAgain", 2, 32000.0f, 32, SIGNAL_AGAIN},
                      Case{"preset4_22k", 4, 22050.0f, 0, SIDE_GAIN}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Settling in the middle of a replay moves the histories to exactly where
// the straightforward chain has them, and the replay starts over.
TEST(SilenceSettle, SettlingMidReplayGivesTheReferenceHistories) {
  EnhancerState fast, reference;
  const EnhancerParams p = mse::PresetParams(0);
  mse::ChooseLaneEncoding(&fast);
  mse::ConfigureEnhancer(&p, 48000.0f, &fast);
  mse::ConfigureEnhancer(&p, 48000.0f, &reference);
  std::vector<float> L(480), R(480), o1(480), o2(480);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (size_t i = 0; i < L.size(); ++i) L[i] = u(rng), R[i] = u(rng);
  const float* in[2] = {L.data(), R.data()};
  float* out[2] = {o1.data(), o2.data()};
  mse::ProcessEnhancer(in, out, 480, &fast);
  mse::ProcessEnhancerReference(in, out, 480, &reference);
  std::fill(L.begin(), L.end(), 0.0f);
  std::fill(R.begin(), R.end(), 0.0f);
  int blocks = 0;
  // Beyond the first period of the table, so that the catching up wraps.
  while (fast.silence.mode != mse::SILENCE_REPLAYING ||
         fast.silence.phase <= fast.silence.period) {
    ASSERT_LT(++blocks, 200);
    mse::ProcessEnhancer(in, out, 479, &fast);
    mse::ProcessEnhancerReference(in, out, 479, &reference);
  }
  EXPECT_FALSE(SameHistories(fast, reference));  // standing at the period's start
  mse::SettleSilence(&fast);
  EXPECT_TRUE(SameHistories(fast, reference));
  EXPECT_EQ(fast.silence.mode, mse::SILENCE_COUNTING);
}

// Only zero frames in a row count towards the search, across blocks: a
// block of signal, whether it ends on signal or on zeros, starts the count
// again, and the search begins once kSilenceDetectAfter zero frames have
// followed the last non-zero one.
TEST(SilenceCount, ZeroFramesCountOnlyInARow) {
  const int32_t kAfter = mse::kSilenceDetectAfter;
  struct Case {
    const char* name;
    int32_t signal, trailingZeros;  // the middle block: signal, then zeros
    int32_t zerosAfter;             // the zero frames after it
    bool searching;                 // the tracker searching at the end
  } cases[] = {
      {"no signal between", 0, 64, 100, true},
      {"signal ending the block", 64, 0, 200, false},
      {"signal ending the block, enough zeros after", 64, 0, kAfter, true},
      {"signal then zeros", 32, 32, kAfter - 33, false},
      {"signal then zeros, one more", 32, 32, kAfter - 32, true},
      {"one frame of signal then zeros", 1, 63, kAfter - 64, false},
      {"one frame of signal then zeros, one more", 1, 63, kAfter - 63, true},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancerState state;
    const EnhancerParams p = mse::PresetParams(1);
    mse::ChooseLaneEncoding(&state);
    mse::ConfigureEnhancer(&p, 48000.0f, &state);
    auto run = [&](int32_t signal, int32_t zeros) {
      const int32_t n = signal + zeros;
      std::vector<float> L(n, 0.0f), R(n, 0.0f), ol(n), orr(n);
      for (int32_t i = 0; i < signal; ++i) L[i] = u(rng), R[i] = u(rng);
      const float* in[2] = {L.data(), R.data()};
      float* out[2] = {ol.data(), orr.data()};
      mse::ProcessEnhancer(in, out, n, &state);
    };
    run(480, 0);
    run(0, kAfter - 100);
    if (c.signal + c.trailingZeros > 0) run(c.signal, c.trailingZeros);
    ASSERT_EQ(state.silence.mode, mse::SILENCE_COUNTING);
    run(0, c.zerosAfter);
    EXPECT_EQ(state.silence.mode != mse::SILENCE_COUNTING, c.searching);
  }
}

// The replay table's end: a run of zero frames that leaves the stream one
// frame before the end of the table, at its end and one frame after it.
// What follows takes up from the right place in the table, whether it is
// more silence in the next block, signal in the next block, or signal in
// the same block (the histories brought up to date from the table's
// position). The signal after the silence is as faint as the settled
// histories themselves: a louder one would round their errors away.
TEST(SilenceTable, ZeroRunsEndingAroundTheEndOfTheTable) {
  enum Next { SILENCE_NEXT_BLOCK, SIGNAL_NEXT_BLOCK, SIGNAL_SAME_BLOCK };
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (int32_t past : {-1, 0, 1}) {
    for (Next next : {SILENCE_NEXT_BLOCK, SIGNAL_NEXT_BLOCK, SIGNAL_SAME_BLOCK}) {
      SCOPED_TRACE(::testing::Message() << "table end + " << past << ", next " << next);
      // The same signal every time, and so the same period (210 frames).
      std::mt19937 rng(3);
      EnhancerState fast, reference;
      const EnhancerParams p = mse::PresetParams(2);
      mse::ChooseLaneEncoding(&fast);
      mse::ConfigureEnhancer(&p, 48000.0f, &fast);
      mse::ConfigureEnhancer(&p, 48000.0f, &reference);
      // Runs both on n frames, the first `zeros` of them zero, the rest
      // signal at `level`; the outputs must agree.
      auto run = [&](int32_t n, int32_t zeros, float level = 1.0f) {
        std::vector<float> L(n, 0.0f), R(n, 0.0f), fl(n), fr(n), rl(n), rr(n);
        for (int32_t i = zeros; i < n; ++i) L[i] = level * u(rng), R[i] = level * u(rng);
        const float* in[2] = {L.data(), R.data()};
        float* fo[2] = {fl.data(), fr.data()};
        float* ro[2] = {rl.data(), rr.data()};
        mse::ProcessEnhancer(in, fo, n, &fast);
        mse::ProcessEnhancerReference(in, ro, n, &reference);
        for (int32_t j = 0; j < n; ++j) {
          ASSERT_EQ(Bits(fl[j]), Bits(rl[j])) << "left, frame " << j << " of " << n;
          ASSERT_EQ(Bits(fr[j]), Bits(rr[j])) << "right, frame " << j << " of " << n;
        }
      };
      run(14400, 0);
      for (int blocks = 0; fast.silence.mode != mse::SILENCE_REPLAYING; ++blocks) {
        ASSERT_LT(blocks, 100);
        run(480, 480);
      }
      // A table of one repeated frame would hide a wrong position.
      ASSERT_GT(fast.silence.period, 1);
      const int32_t zeros = fast.silence.span + past - fast.silence.phase;
      ASSERT_GT(zeros, 0);
      const float kFaint = 1e-38f;
      if (next == SIGNAL_SAME_BLOCK) {
        run(zeros + 50, zeros, kFaint);
      } else {
        run(zeros, zeros);
        ASSERT_EQ(fast.silence.mode, mse::SILENCE_REPLAYING);
        run(50, next == SILENCE_NEXT_BLOCK ? 50 : 0, kFaint);
      }
      if (next != SILENCE_NEXT_BLOCK) {
        EXPECT_TRUE(SameHistories(fast, reference));
      }
    }
  }
}

}  // namespace
