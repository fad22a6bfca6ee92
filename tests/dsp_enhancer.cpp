// The enhancer: its fixed tables against their double-precision designs and
// known responses, its gains for mono and side-only signals against the
// closed-form gains, and the chain's behaviour across configuration, bypass
// and rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/enhancer.h"
#include "tests/support/response.h"
#include "tests/support/bits.h"

namespace {

using mse::BiquadCoefficients;
using mse::EnhancerParams;
using mse::EnhancerState;
using msetest::Complex;
using msetest::Db;
using msetest::kPi;

using msetest::Bits;

// --- Fixed tables ------------------------------------------------------------

// The stored values as nine significant digits, which fix each float.
struct TableRow {
  const char* b0;
  const char* b1;
  const char* b2;
  const char* negA1;
  const char* negA2;
};

const TableRow kMidEq[2] = {
    {"1", "-1.92022967", "0.936799228", "1.92022967", "-0.936799228"},
    {"1", "-1.80433524", "0.855605781", "1.80433524", "-0.855605781"},
};
const TableRow kSideEq[2] = {
    {"0.961765349", "-1.87034881", "0.945225775", "1.87034881", "-0.906991124"},
    {"1.16145241", "-1.72206271", "0.707510471", "1.78245139", "-0.808574259"},
};
const TableRow kSecondSideEq[2] = {
    {"1", "-1.87034881", "0.906991124", "1.87034881", "-0.906991124"},
    {"1.21938741", "-1.69176185", "0.679876387", "1.78245139", "-0.808574259"},
};

float Parse(const char* text) { return std::strtof(text, nullptr); }

void ExpectTable(const BiquadCoefficients (&table)[3][2], const TableRow (&want)[2]) {
  for (int r = 0; r < 3; ++r) {
    for (int s = 0; s < 2; ++s) {
      SCOPED_TRACE(::testing::Message() << "row " << r << " section " << s);
      const BiquadCoefficients& c = table[r][s];
      EXPECT_EQ(Bits(c.b0), Bits(Parse(want[s].b0)));
      EXPECT_EQ(Bits(c.b1), Bits(Parse(want[s].b1)));
      EXPECT_EQ(Bits(c.b2), Bits(Parse(want[s].b2)));
      EXPECT_EQ(Bits(c.negA1), Bits(Parse(want[s].negA1)));
      EXPECT_EQ(Bits(c.negA2), Bits(Parse(want[s].negA2)));
    }
  }
}

TEST(EqTables, StoredBitPatternsInEveryRow) {
  ExpectTable(mse::MidEqTable, kMidEq);
  ExpectTable(mse::SideEqTable, kSideEq);
  ExpectTable(mse::SecondSideEqTable, kSecondSideEq);
}

TEST(EqTables, PassThroughSectionsHaveEqualNumeratorAndDenominator) {
  const BiquadCoefficients* sections[] = {&mse::MidEqTable[0][0], &mse::MidEqTable[0][1],
                                          &mse::SecondSideEqTable[0][0]};
  for (const BiquadCoefficients* c : sections) {
    EXPECT_EQ(Bits(c->b0), Bits(1.0f));
    EXPECT_EQ(Bits(c->b1), Bits(-c->negA1));
    EXPECT_EQ(Bits(c->b2), Bits(-c->negA2));
  }
}

// Bilinear design at 48000 Hz in double, K = 1 / tan(pi f0 / 48000), divided
// through by the denominator's constant term.
BiquadCoefficients DoubleDesign(bool lowShelf, double f0, double gainDb, double q) {
  const double K = 1.0 / std::tan(kPi * f0 / 48000.0);
  const double V = std::pow(10.0, gainDb / 20.0);
  // Prototype n2 s^2 + n1 s + n0 over s^2 + s/Q + 1.
  const double n2 = 1.0;
  const double n1 = lowShelf ? std::sqrt(V) / q : V / q;
  const double n0 = lowShelf ? V : 1.0;
  const double d2 = 1.0, d1 = 1.0 / q, d0 = 1.0;
  // s = K (1 - z^-1) / (1 + z^-1), multiplied through by (1 + z^-1)^2.
  const double B0 = n2 * K * K + n1 * K + n0;
  const double B1 = 2.0 * (n0 - n2 * K * K);
  const double B2 = n2 * K * K - n1 * K + n0;
  const double A0 = d2 * K * K + d1 * K + d0;
  const double A1 = 2.0 * (d0 - d2 * K * K);
  const double A2 = d2 * K * K - d1 * K + d0;
  return {static_cast<float>(B0 / A0), static_cast<float>(B1 / A0),
          static_cast<float>(B2 / A0), static_cast<float>(-A1 / A0),
          static_cast<float>(-A2 / A0)};
}

TEST(EqTables, EachSectionIsItsDoubleDesignRounded) {
  struct Case {
    const BiquadCoefficients* stored;
    bool lowShelf;
    double f0, gainDb, q;
  };
  const Case cases[] = {
      {&mse::MidEqTable[0][0], false, 1000.0, 0.0, 2.0},
      {&mse::MidEqTable[0][1], false, 1800.0, 0.0, 1.5},
      {&mse::SideEqTable[0][0], false, 1500.0, -15.0, 2.0},
      {&mse::SideEqTable[0][1], true, 1300.0, 15.0, 0.8},
      {&mse::SecondSideEqTable[0][0], false, 1500.0, 0.0, 2.0},
      {&mse::SecondSideEqTable[0][1], true, 1300.0, 18.0, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "f0 " << c.f0 << " gain " << c.gainDb);
    const BiquadCoefficients want = DoubleDesign(c.lowShelf, c.f0, c.gainDb, c.q);
    // Within one unit in the last place: the tables were rounded from a
    // design whose last double bits we cannot know.
    const float got[5] = {c.stored->b0, c.stored->b1, c.stored->b2, c.stored->negA1,
                          c.stored->negA2};
    const float ref[5] = {want.b0, want.b1, want.b2, want.negA1, want.negA2};
    for (int i = 0; i < 5; ++i) {
      const int64_t ulps = static_cast<int64_t>(Bits(got[i])) - static_cast<int64_t>(Bits(ref[i]));
      EXPECT_LE(std::llabs(ulps), 1) << "coefficient " << i << ": " << got[i] << " vs "
                                     << ref[i];
    }
  }
}

double CascadeDb(const BiquadCoefficients* sections, int count, double f, double fs) {
  Complex h(1.0, 0.0);
  for (int i = 0; i < count; ++i) h *= msetest::Response(sections[i], f, fs);
  return Db(h);
}

// Highest magnitude over a fine grid, and where it lies.
void Peak(const BiquadCoefficients& c, double lo, double hi, double* db, double* at) {
  *db = -1e9;
  for (double f = lo; f <= hi; f += 0.5) {
    const double m = Db(msetest::Response(c, f, 48000.0));
    if (m > *db) {
      *db = m;
      *at = f;
    }
  }
}

TEST(EqTables, SectionMagnitudes) {
  const double fs = 48000.0;
  const BiquadCoefficients& dip = mse::SideEqTable[0][0];
  EXPECT_NEAR(Db(msetest::Response(dip, 1500.0, fs)), -15.0, 0.01);
  EXPECT_NEAR(Db(msetest::Response(dip, 0.0, fs)), 0.0, 0.001);
  EXPECT_NEAR(Db(msetest::Response(dip, 24000.0, fs)), 0.0, 0.001);

  // The low shelves overshoot their DC gain a little below the corner: the
  // +15 dB shelf peaks at +15.15 dB near 563 Hz, the +18 dB one at +18.2 dB
  // near 575 Hz.
  struct Shelf {
    const BiquadCoefficients* c;
    double dcDb, peakDb, peakTol, peakHz;
  };
  const Shelf shelves[] = {{&mse::SideEqTable[0][1], 15.0, 15.15, 0.006, 563.0},
                           {&mse::SecondSideEqTable[0][1], 18.0, 18.2, 0.05, 575.0}};
  for (const Shelf& s : shelves) {
    SCOPED_TRACE(::testing::Message() << "shelf +" << s.dcDb);
    EXPECT_NEAR(Db(msetest::Response(*s.c, 0.0, fs)), s.dcDb, 0.01);
    EXPECT_NEAR(Db(msetest::Response(*s.c, 24000.0, fs)), 0.0, 0.01);
    double peakDb = 0.0, peakHz = 0.0;
    Peak(*s.c, 100.0, 2000.0, &peakDb, &peakHz);
    EXPECT_NEAR(peakDb, s.peakDb, s.peakTol);
    EXPECT_NEAR(peakHz, s.peakHz, 5.0);
  }

  // Pass-through sections: 0 dB everywhere.
  for (const BiquadCoefficients* c : {&mse::MidEqTable[0][0], &mse::MidEqTable[0][1],
                                      &mse::SecondSideEqTable[0][0]}) {
    for (double f = 10.0; f < 24000.0; f *= 1.1) {
      EXPECT_NEAR(Db(msetest::Response(*c, f, fs)), 0.0, 1e-4) << f;
    }
  }
}

TEST(EqTables, BothSectionsTogether) {
  const double fs = 48000.0;
  struct Point {
    double f, db, tol;
  };
  const Point side[] = {{20.0, 15.0, 0.05},  {100.0, 15.0, 0.05}, {500.0, 15.0, 0.2},
                        {1000.0, 13.2, 0.05}, {1500.0, -3.6, 0.05}, {2000.0, 5.2, 0.05},
                        {3000.0, 1.9, 0.05}};
  const Point second[] = {{20.0, 18.0, 0.05},   {300.0, 18.0, 0.2},  {1000.0, 17.5, 0.05},
                          {2000.0, 10.3, 0.05}, {3000.0, 4.2, 0.05}};
  for (const Point& p : side) {
    EXPECT_NEAR(CascadeDb(mse::SideEqTable[0], 2, p.f, fs), p.db, p.tol) << "side " << p.f;
  }
  for (const Point& p : second) {
    EXPECT_NEAR(CascadeDb(mse::SecondSideEqTable[0], 2, p.f, fs), p.db, p.tol)
        << "second " << p.f;
  }
  // Above 5 kHz: the side equaliser dips to about -0.205 dB near 6.2 kHz, the
  // second one stays within 0.3 dB.
  double sideWorst = 0.0, sideWorstAt = 0.0, secondWorst = 0.0;
  for (double f = 5000.0; f <= 24000.0; f += 5.0) {
    const double a = CascadeDb(mse::SideEqTable[0], 2, f, fs);
    if (std::fabs(a) > std::fabs(sideWorst)) {
      sideWorst = a;
      sideWorstAt = f;
    }
    secondWorst = std::max(secondWorst, std::fabs(CascadeDb(mse::SecondSideEqTable[0], 2, f, fs)));
  }
  EXPECT_NEAR(sideWorst, -0.205, 0.005);
  EXPECT_NEAR(sideWorstAt, 6200.0, 200.0);
  EXPECT_LT(secondWorst, 0.3);
}

TEST(EqTables, ChainConstants) {
  EXPECT_EQ(mse::kInputScale, static_cast<float>(std::pow(10.0, -1.175)));
  EXPECT_EQ(mse::kSideBoost, static_cast<float>(std::pow(10.0, 0.5)));
  EXPECT_EQ(mse::kOutputMakeUp, 10.0f);
}

TEST(DbToGain, QuotientInSinglePowerInDouble) {
  // The exponent is dB / 20 in float, not dB * 0.05: over this grid the two
  // give different gains somewhere, so the comparison can tell them apart.
  int differs = 0;
  for (int i = -20000; i <= 20000; ++i) {
    const float db = static_cast<float>(i) * 0.0137f;
    const float e = db / 20.0f;
    const float want = static_cast<float>(std::pow(10.0, static_cast<double>(e)));
    ASSERT_EQ(Bits(mse::DbToGain(db)), Bits(want)) << db;
    const float other = db * 0.05f;
    if (static_cast<float>(std::pow(10.0, static_cast<double>(other))) != want) ++differs;
  }
  EXPECT_GT(differs, 0);
  EXPECT_EQ(mse::DbToGain(0.0f), 1.0f);
  EXPECT_EQ(mse::DbToGain(20.0f), 10.0f);
}

TEST(RateIndex, OnlyTheTwoOtherDesignRatesLeaveTheFirstSet) {
  EXPECT_EQ(mse::RateIndex(32000), 2);
  EXPECT_EQ(mse::RateIndex(44100), 1);
  for (uint32_t r : {0u, 1u, 31999u, 32001u, 44099u, 44101u, 48000u, 88200u, 96000u,
                     0xFFFFFFFFu}) {
    EXPECT_EQ(mse::RateIndex(r), 0) << r;
  }
}

// --- Chain -------------------------------------------------------------------

// The presets' parameters: bypass, crossover, side gain, second input, second
// side gain, second mix, output gain.
const EnhancerParams kPresets[5] = {
    {0.0f, 300.0f, -3.0f, -15.0f, 0.0f, -100.0f, 0.0f},
    {0.0f, 300.0f, -10.0f, -15.0f, 0.0f, -100.0f, 5.0f},
    {0.0f, 300.0f, -13.6f, -15.5f, 0.2f, -100.0f, 5.0f},
    {0.0f, 300.0f, -10.0f, -15.0f, -4.0f, 0.0f, 5.0f},
    {0.0f, 300.0f, -16.0f, -15.0f, -10.0f, 0.0f, 0.0f},
};

// A configured state on the heap, first filled with garbage so that nothing
// relies on zeroed memory.
struct Chain {
  std::vector<unsigned char> memory = std::vector<unsigned char>(sizeof(EnhancerState), 0xEE);
  EnhancerState* state = reinterpret_cast<EnhancerState*>(memory.data());

  Chain(const EnhancerParams& p, float rate) {
    mse::ChooseLaneEncoding(state);
    mse::ConfigureEnhancer(&p, rate, state);
  }

  // Runs whole signals through in blocks of varying length.
  void Run(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>* outL,
           std::vector<float>* outR) {
    outL->assign(l.size(), 0.0f);
    outR->assign(r.size(), 0.0f);
    // The chain itself sets no block limit: 4099 frames in one call too.
    const int32_t lengths[] = {1, 1024, 7, 333, 1000, 4099};
    size_t pos = 0;
    for (int k = 0; pos < l.size(); ++k) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(lengths[k % 6], l.size() - pos));
      const float* in[2] = {l.data() + pos, r.data() + pos};
      float* out[2] = {outL->data() + pos, outR->data() + pos};
      mse::ProcessEnhancer(in, out, n, state);
      pos += n;
    }
  }
};

std::vector<float> Tone(double f, double fs, size_t n, double amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * f * static_cast<double>(i) / fs));
  }
  return x;
}

std::vector<float> Negated(const std::vector<float>& x) {
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = -x[i];
  return y;
}

// Amplitude of the component at f over the last `span` samples of x.
double Amplitude(const std::vector<float>& x, double f, double fs, size_t span) {
  double c = 0.0, s = 0.0;
  for (size_t i = x.size() - span; i < x.size(); ++i) {
    const double ph = 2.0 * kPi * f * static_cast<double>(i) / fs;
    c += x[i] * std::cos(ph);
    s += x[i] * std::sin(ph);
  }
  return 2.0 * std::sqrt(c * c + s * s) / static_cast<double>(span);
}

// Steady gain in dB at f: one second of tone, measured over whole periods of
// the last half second.
double MeasuredGainDb(Chain* chain, double f, double fs, bool sideOnly, bool rightChannel) {
  const size_t n = static_cast<size_t>(fs);
  const std::vector<float> l = Tone(f, fs, n, 0.25);
  const std::vector<float> r = sideOnly ? Negated(l) : l;
  std::vector<float> outL, outR;
  chain->Run(l, r, &outL, &outR);
  const size_t periods = static_cast<size_t>(f * 0.5);
  const size_t span = f > 0.0 ? static_cast<size_t>(std::llround(periods * fs / f)) : n / 2;
  return Db(Amplitude(rightChannel ? outR : outL, f, fs, span) / 0.25);
}

double GainDb(float db) { return static_cast<double>(db); }
double Linear(float db) { return std::pow(10.0, GainDb(db) / 20.0); }

// 2 a m gO (1 + gM gI), from the decibel values.
double MonoGainDb(const EnhancerParams& p) {
  return -23.5 + 20.0 + GainDb(p.outputGainDb) + 6.0205999 +
         Db(1.0 + Linear(p.secondMixDb) * Linear(p.secondInputDb));
}

TEST(EnhancerChain, MonoGainIsFlatPerPreset) {
  const double wantDb[5] = {2.521, 7.521, 7.521, 8.942, 3.942};
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(::testing::Message() << "preset " << p);
    EXPECT_NEAR(MonoGainDb(kPresets[p]), wantDb[p], 0.0005);
    for (double f : {50.0, 300.0, 1000.0, 1500.0, 5000.0, 15000.0}) {
      Chain chain(kPresets[p], 48000.0f);
      EXPECT_NEAR(MeasuredGainDb(&chain, f, 48000.0, false, false), wantDb[p], 0.001) << f;
      Chain again(kPresets[p], 48000.0f);
      EXPECT_NEAR(MeasuredGainDb(&again, f, 48000.0, false, true), wantDb[p], 0.001) << f;
    }
  }
}

TEST(EnhancerChain, MonoInputGivesEqualChannels) {
  Chain chain(kPresets[3], 48000.0f);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(5000);
  for (float& v : x) v = u(rng);
  std::vector<float> outL, outR;
  chain.Run(x, x, &outL, &outR);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(Bits(outL[i]), Bits(outR[i])) << i;
}

// The fourth-order crossover highpass in double: the second-order prototype
// s^2 / (s^2 + s/Q + 1), squared, transformed at the design rate.
Complex CrossoverResponse(double crossoverHz, double f, double designRate) {
  const msetest::Prototype hp{0.0, 0.0, 1.0, 1.0, 1.0 / static_cast<double>(0.707f), 1.0};
  const Complex h = msetest::PrototypeResponse(hp, f, crossoverHz, designRate);
  return h * h;
}

// Left output over input for a side-only tone:
// 2 a m gO s HP (gS EQ2 + gM gI gS2 EQ3).
double SideGainDb(const EnhancerParams& p, double f, double fs, double designRate) {
  const double a = std::pow(10.0, -1.175), s = std::pow(10.0, 0.5), m = 10.0;
  const Complex hp = CrossoverResponse(p.crossoverHz, f * designRate / fs, designRate);
  Complex eq2(1.0, 0.0), eq3(1.0, 0.0);
  for (int i = 0; i < 2; ++i) {
    eq2 *= msetest::Response(mse::SideEqTable[0][i], f, fs);
    eq3 *= msetest::Response(mse::SecondSideEqTable[0][i], f, fs);
  }
  const Complex sum = Linear(p.sideGainDb) * eq2 + Linear(p.secondMixDb) *
                                                       Linear(p.secondInputDb) *
                                                       Linear(p.secondSideGainDb) * eq3;
  return Db(2.0 * a * m * Linear(p.outputGainDb) * s * hp * sum);
}

TEST(EnhancerChain, SideOnlyGainsForPresetZero) {
  const EnhancerParams& p = kPresets[0];
  struct Point {
    double f, wantDb;
  };
  const Point points[] = {{100.0, -13.8}, {1000.0, 22.6}, {1500.0, 5.88}};
  for (const Point& pt : points) {
    SCOPED_TRACE(::testing::Message() << pt.f << " Hz");
    EXPECT_NEAR(SideGainDb(p, pt.f, 48000.0, 48000.0), pt.wantDb, 0.05);
    Chain chain(p, 48000.0f);
    EXPECT_NEAR(MeasuredGainDb(&chain, pt.f, 48000.0, true, false), pt.wantDb, 0.05);
  }
}

// Every preset and several frequencies, against the double-precision model.
TEST(EnhancerChain, SideOnlyGainsFollowTheModel) {
  for (int p = 0; p < 5; ++p) {
    for (double f : {150.0, 300.0, 600.0, 1000.0, 1500.0, 2500.0, 6000.0, 12000.0}) {
      Chain chain(kPresets[p], 48000.0f);
      EXPECT_NEAR(MeasuredGainDb(&chain, f, 48000.0, true, false),
                  SideGainDb(kPresets[p], f, 48000.0, 48000.0), 0.01)
          << "preset " << p << " " << f << " Hz";
    }
  }
}

TEST(EnhancerChain, SideOnlyRightIsTheNegativeOfLeft) {
  for (int p = 0; p < 5; ++p) {
    Chain chain(kPresets[p], 48000.0f);
    std::mt19937 rng(p);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> l(4000);
    for (size_t i = 0; i < l.size(); ++i) l[i] = i < 3000 ? u(rng) : 0.0f;
    std::vector<float> outL, outR;
    chain.Run(l, Negated(l), &outL, &outR);
    for (size_t i = 0; i < l.size(); ++i) {
      ASSERT_EQ(outR[i], -outL[i]) << "preset " << p << " frame " << i;
      // Equal in value, and where zero both are +0 (0 - 0 is +0).
      if (outL[i] == 0.0f) {
        ASSERT_EQ(Bits(outL[i]), 0u) << i;
        ASSERT_EQ(Bits(outR[i]), 0u) << i;
      } else {
        ASSERT_EQ(Bits(outR[i]), Bits(outL[i]) ^ 0x80000000u) << i;
      }
    }
  }
}

TEST(EnhancerChain, ImpulseLeavesOnlySideAfterTheFirstFrame) {
  Chain chain(kPresets[0], 48000.0f);
  std::vector<float> l(2000, 0.0f), r(2000, 0.0f);
  l[0] = 1.0f;
  std::vector<float> outL, outR;
  chain.Run(l, r, &outL, &outR);
  EXPECT_NE(std::fabs(outL[0]), std::fabs(outR[0]));
  int nonzero = 0;
  for (size_t i = 1; i < l.size(); ++i) {
    ASSERT_EQ(outR[i], -outL[i]) << i;
    if (outL[i] != 0.0f) ++nonzero;
  }
  EXPECT_GT(nonzero, 1000);  // the side part rings on
}

TEST(EnhancerChain, CrossoverFollowsTheRateIndex) {
  // 44100 and 32000 use their own crossover; every other rate the 48000 Hz
  // one, with every frequency scaled by rate / 48000. The fixed tables are
  // always the 48000 Hz sections, evaluated at the actual rate.
  struct Rate {
    float fs;
    double designRate;
  };
  const Rate rates[] = {{48000.0f, 48000.0}, {44100.0f, 44100.0}, {32000.0f, 32000.0},
                        {96000.0f, 48000.0}, {22050.0f, 48000.0}, {44101.0f, 48000.0}};
  for (const Rate& rate : rates) {
    for (double f : {150.0, 300.0, 450.0, 1000.0}) {
      Chain chain(kPresets[0], rate.fs);
      // Equaliser frequencies move with the rate; compare against the model.
      EXPECT_NEAR(MeasuredGainDb(&chain, f, rate.fs, true, false),
                  SideGainDb(kPresets[0], f, rate.fs, rate.designRate), 0.02)
          << "rate " << rate.fs << " " << f << " Hz";
    }
  }
}

TEST(EnhancerChain, TwiceTheRateGivesTheSameSamples) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> l(3000), r(3000);
  for (size_t i = 0; i < l.size(); ++i) {
    l[i] = u(rng);
    r[i] = u(rng);
  }
  std::vector<float> wantL, wantR, gotL, gotR;
  Chain base(kPresets[2], 48000.0f);
  base.Run(l, r, &wantL, &wantR);
  for (float fs : {96000.0f, 8000.0f, 192000.0f, 0.0f}) {
    Chain other(kPresets[2], fs);
    other.Run(l, r, &gotL, &gotR);
    EXPECT_EQ(std::memcmp(gotL.data(), wantL.data(), l.size() * sizeof(float)), 0) << fs;
    EXPECT_EQ(std::memcmp(gotR.data(), wantR.data(), r.size() * sizeof(float)), 0) << fs;
  }
}

TEST(EnhancerChain, StoresTheRateTruncated) {
  const EnhancerParams& p = kPresets[2];
  struct Case {
    float in;
    uint32_t stored;
  };
  const Case cases[] = {{48000.0f, 48000u},           {44100.5f, 44100u},
                        {0.0f, 0u},                   {4294967040.0f, 4294967040u},
                        {4294967296.0f, 0xFFFFFFFFu}, {1e30f, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    Chain chain(p, c.in);
    EXPECT_EQ(chain.state->sampleRate, c.stored) << c.in;
  }
}

TEST(EnhancerChain, ConfigureClearsHistoriesEveryTime) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> l(2000), r(2000);
  for (size_t i = 0; i < l.size(); ++i) {
    l[i] = u(rng);
    r[i] = u(rng);
  }
  Chain chain(kPresets[1], 48000.0f);
  std::vector<float> firstL, firstR, secondL, secondR;
  chain.Run(l, r, &firstL, &firstR);
  mse::ConfigureEnhancer(&kPresets[1], 48000.0f, chain.state);
  const float* h = chain.state->histories;
  for (int i = 0; i < mse::kEnhancerHistoryFloats; ++i) EXPECT_EQ(Bits(h[i]), 0u) << i;
  chain.Run(l, r, &secondL, &secondR);
  EXPECT_EQ(firstL, secondL);
  EXPECT_EQ(firstR, secondR);
}

TEST(EnhancerChain, NonFiniteInputStaysUntilReconfigured) {
  Chain chain(kPresets[0], 48000.0f);
  std::vector<float> l(500, 0.1f), r(500, -0.1f);
  l[10] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> outL, outR;
  chain.Run(l, r, &outL, &outR);
  EXPECT_TRUE(std::isnan(outL.back()));
  mse::ConfigureEnhancer(&kPresets[0], 48000.0f, chain.state);
  std::vector<float> clean(500, 0.1f);
  chain.Run(clean, Negated(clean), &outL, &outR);
  EXPECT_TRUE(std::isfinite(outL.back()));
}

TEST(EnhancerChain, BypassCopiesBitForBitAndLeavesHistories) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> l = {1.0f, -0.0f, nan, std::numeric_limits<float>::infinity(), 1e-40f,
                          -3.5f};
  std::vector<float> r = {-1.0f, 0.0f, 2.0f, -1e-45f, nan, 123456.0f};
  // A little signal first, so that the histories are not simply zero.
  std::vector<float> warm = Tone(700.0, 48000.0, 300, 0.5);
  for (float flag : {1.0f, -1.0f, nan}) {
    SCOPED_TRACE(::testing::Message() << "bypass " << flag);
    Chain chain(kPresets[2], 48000.0f);
    std::vector<float> outL, outR;
    chain.Run(warm, Negated(warm), &outL, &outR);
    std::vector<unsigned char> before(chain.memory);
    chain.state->liveParams.bypass = flag;
    chain.Run(l, r, &outL, &outR);
    EXPECT_EQ(std::memcmp(outL.data(), l.data(), l.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(outR.data(), r.data(), r.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(before.data(), chain.memory.data(),
                          mse::kEnhancerHistoryFloats * sizeof(float)),
              0);
  }
}

TEST(EnhancerChain, NegativeZeroBypassProcesses) {
  EnhancerParams p = kPresets[2];
  p.bypass = -0.0f;
  Chain a(p, 48000.0f), b(kPresets[2], 48000.0f);
  const std::vector<float> x = Tone(440.0, 48000.0, 2000, 0.5);
  const std::vector<float> y = Tone(900.0, 48000.0, 2000, 0.3);
  std::vector<float> aL, aR, bL, bR;
  a.Run(x, y, &aL, &aR);
  b.Run(x, y, &bL, &bR);
  EXPECT_EQ(aL, bL);
  EXPECT_EQ(aR, bR);
  EXPECT_NE(aL, x);
}

TEST(EnhancerChain, EmptyOrNegativeCountTouchesNothing) {
  Chain chain(kPresets[2], 48000.0f);
  std::vector<float> warm = Tone(700.0, 48000.0, 300, 0.5), outL, outR;
  chain.Run(warm, warm, &outL, &outR);
  const std::vector<unsigned char> before(chain.memory);
  float inL[4] = {1, 2, 3, 4}, inR[4] = {5, 6, 7, 8};
  float oL[4] = {9, 9, 9, 9}, oR[4] = {9, 9, 9, 9};
  const float* in[2] = {inL, inR};
  float* out[2] = {oL, oR};
  for (int32_t n : {0, -1, std::numeric_limits<int32_t>::min()}) {
    mse::ProcessEnhancer(in, out, n, chain.state);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(oL[i], 9.0f);
      EXPECT_EQ(oR[i], 9.0f);
    }
    EXPECT_EQ(before, chain.memory) << n;
  }
}

// The order of operations is the contract: a plain single-precision
// restatement of the per-sample chain, with its own sections, must agree bit
// for bit.
struct ReferenceCascade {
  const BiquadCoefficients* c;
  float x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
  float Step(float x) {
    for (int j = 0; j < 2; ++j) {
      float y = c[j].b0 * x;
      y = y + c[j].b1 * x1[j];
      y = y + c[j].b2 * x2[j];
      y = y + c[j].negA1 * y1[j];
      y = y + c[j].negA2 * y2[j];
      x2[j] = x1[j];
      x1[j] = x;
      y2[j] = y1[j];
      y1[j] = y;
      x = y;
    }
    return x;
  }
};

float Pow10Single(float db) {
  const float e = db / 20.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(e)));
}

TEST(EnhancerChain, AgreesWithASampleBySampleRestatement) {
  // Each design rate once, and a rate that uses the 48000 Hz sections.
  const float rates[5] = {48000.0f, 44100.0f, 32000.0f, 96000.0f, 48000.0f};
  const float designRates[5] = {48000.0f, 44100.0f, 32000.0f, 48000.0f, 48000.0f};
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(::testing::Message() << "preset " << p << " at " << rates[p] << " Hz");
    EnhancerParams params = kPresets[p];
    params.secondMixDb = -3.0f;  // let the second path show in every preset
    Chain chain(params, rates[p]);
    BiquadCoefficients crossover[2];
    mse::DesignBiquad(300.0f, 0.0f, 0.707f, mse::BIQUAD_HIGHPASS2, designRates[p],
                      &crossover[0]);
    crossover[1] = crossover[0];
    BiquadCoefficients mid[2], side[2], second[2];
    for (int j = 0; j < 2; ++j) {
      mid[j] = {Parse(kMidEq[j].b0), Parse(kMidEq[j].b1), Parse(kMidEq[j].b2),
                Parse(kMidEq[j].negA1), Parse(kMidEq[j].negA2)};
      side[j] = {Parse(kSideEq[j].b0), Parse(kSideEq[j].b1), Parse(kSideEq[j].b2),
                 Parse(kSideEq[j].negA1), Parse(kSideEq[j].negA2)};
      second[j] = {Parse(kSecondSideEq[j].b0), Parse(kSecondSideEq[j].b1),
                   Parse(kSecondSideEq[j].b2), Parse(kSecondSideEq[j].negA1),
                   Parse(kSecondSideEq[j].negA2)};
    }
    ReferenceCascade tMid{mid}, tSide{side}, tSecond{second}, xSide{crossover},
        xSecond{crossover};
    const float a = static_cast<float>(std::pow(10.0, -1.175));
    const float s = static_cast<float>(std::pow(10.0, 0.5));
    const float m = 10.0f;
    // The side gain changes between blocks once, in a settled silence.
    const size_t change = 5000;
    const float laterSideDb = -5.5f;
    const float gS1 = Pow10Single(params.sideGainDb), gS2later = Pow10Single(laterSideDb);
    const float gI = Pow10Single(params.secondInputDb),
                gS2 = Pow10Single(params.secondSideGainDb),
                gM = Pow10Single(params.secondMixDb), gO = Pow10Single(params.outputGainDb);

    // Noise, long silences in which the filters settle, a lone impulse and
    // subnormal noise, which must not be flushed.
    std::mt19937 rng(20 + p);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> l, r;
    const struct {
      size_t frames;
      float scale;
    } segments[] = {{700, 1.0f}, {6000, 0.0f}, {300, 1.0f},  {400, 1e-41f},
                    {3000, 0.0f}, {1, 1.0f},   {2500, 0.0f}, {500, 0.5f}};
    for (const auto& seg : segments) {
      for (size_t i = 0; i < seg.frames; ++i) {
        l.push_back(seg.scale * u(rng));
        r.push_back(seg.scale * u(rng));
      }
    }
    std::vector<float> outL, outR, laterL, laterR;
    chain.Run(std::vector<float>(l.begin(), l.begin() + change),
              std::vector<float>(r.begin(), r.begin() + change), &outL, &outR);
    mse::SetEnhancerSideGain(chain.state, laterSideDb);
    chain.Run(std::vector<float>(l.begin() + change, l.end()),
              std::vector<float>(r.begin() + change, r.end()), &laterL, &laterR);
    outL.insert(outL.end(), laterL.begin(), laterL.end());
    outR.insert(outR.end(), laterR.begin(), laterR.end());
    for (size_t i = 0; i < l.size(); ++i) {
      const float pL = a * l[i];
      const float pR = a * r[i];
      const float midEq = tMid.Step(pL + pR);
      const float sideHp = xSide.Step(pL - pR);
      float t = sideHp * s;
      t = t * (i < change ? gS1 : gS2later);
      const float sideEq = tSide.Step(t);
      const float qL = pL * gI;
      const float qR = pR * gI;
      const float mid2 = qL + qR;
      const float side2Hp = xSecond.Step(qL - qR);
      float t2 = side2Hp * s;
      t2 = t2 * gS2;
      const float side2Eq = tSecond.Step(t2);
      float left = side2Eq + mid2;
      left = left * gM;
      const float firstL = sideEq + midEq;
      left = left + firstL;
      left = left * m;
      left = left * gO;
      float right = mid2 - side2Eq;
      right = right * gM;
      const float firstR = midEq - sideEq;
      right = right + firstR;
      right = right * m;
      right = right * gO;
      ASSERT_EQ(Bits(outL[i]), Bits(left)) << "preset " << p << " frame " << i;
      ASSERT_EQ(Bits(outR[i]), Bits(right)) << "preset " << p << " frame " << i;
    }
  }
}

TEST(EnhancerChain, SideGainWriteKeepsHistories) {
  // A side-gain change between blocks acts as a step: the next block
  // continues from the histories with the new gain.
  const std::vector<float> x = Tone(1000.0, 48000.0, 4000, 0.3);
  const std::vector<float> y = Negated(x);
  EnhancerParams low = kPresets[2];
  EnhancerParams high = kPresets[2];
  high.sideGainDb = -8.0f;
  Chain a(low, 48000.0f);
  std::vector<float> aL, aR;
  a.Run(std::vector<float>(x.begin(), x.begin() + 2000), std::vector<float>(y.begin(), y.begin() + 2000),
        &aL, &aR);
  mse::SetEnhancerSideGain(a.state, -8.0f);
  EXPECT_EQ(a.state->liveParams.sideGainDb, -8.0f);
  std::vector<float> bL, bR;
  a.Run(std::vector<float>(x.begin() + 2000, x.end()), std::vector<float>(y.begin() + 2000, y.end()),
        &bL, &bR);
  // Against a fresh chain at the new gain: the output differs at first (the
  // histories carried on), but the steady level is the new gain's.
  Chain fresh(high, 48000.0f);
  std::vector<float> fL, fR;
  fresh.Run(std::vector<float>(x.begin() + 2000, x.end()), std::vector<float>(y.begin() + 2000, y.end()),
            &fL, &fR);
  EXPECT_NE(Bits(bL[0]), Bits(fL[0]));
  // Writing the gain it already has changes nothing at all.
  Chain whole(low, 48000.0f), split(low, 48000.0f);
  std::vector<float> wL, wR, sL, sR, tL, tR;
  whole.Run(x, y, &wL, &wR);
  split.Run(std::vector<float>(x.begin(), x.begin() + 2000),
            std::vector<float>(y.begin(), y.begin() + 2000), &sL, &sR);
  mse::SetEnhancerSideGain(split.state, low.sideGainDb);
  split.Run(std::vector<float>(x.begin() + 2000, x.end()),
            std::vector<float>(y.begin() + 2000, y.end()), &tL, &tR);
  sL.insert(sL.end(), tL.begin(), tL.end());
  EXPECT_EQ(sL, wL);
  EXPECT_NEAR(Db(Amplitude(bL, 1000.0, 48000.0, 960)), Db(Amplitude(fL, 1000.0, 48000.0, 960)),
              0.001);
}

}  // namespace
