// The section designer against its analogue prototypes, the cascade against
// a plain per-section Direct Form I, and the weighted sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "tests/support/response.h"
#include "tests/support/bits.h"

namespace {

using mse::BiquadCoefficients;
using mse::DesignBiquad;
using msetest::Complex;
using msetest::Db;
using msetest::Prototype;

using msetest::Bits;

// Wraps the designer for the tests. The struct is filled with a byte pattern first, so a field the
// designer skipped would read as about -4.3e8 instead of a plausible 0, and would show up in both
// the value checks and the byte comparisons.
BiquadCoefficients Design(float f, float gainDb, float q, int32_t type, float fs) {
  BiquadCoefficients c;
  std::memset(&c, 0xCD, sizeof c);  // every field must be written
  DesignBiquad(f, gainDb, q, type, fs, &c);
  return c;
}

// Compares bytes, not values: +0 and -0 count as different, and two NaNs with the same bits count
// as equal. The float operator == would decide both the other way.
bool SameBits(const BiquadCoefficients& a, const BiquadCoefficients& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Describe(const BiquadCoefficients& c) {
  // Nine significant digits are enough to tell any two different floats apart, so records that
  // differ only in the last bit still print differently. Five such numbers with separators stay
  // well under 160 characters.
  char buf[160];
  std::snprintf(buf, sizeof buf, "{%.9g, %.9g, %.9g, %.9g, %.9g}", c.b0, c.b1, c.b2, c.negA1,
                c.negA2);
  return buf;
}

// PrototypeFor needs a case for each code listed here. A code without one would fall to its
// default and be compared with a flat gain of 1.
const int32_t kDesignedTypes[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40};

// Tells which codes take their gain from the decibel argument. For the others the prototype is
// built with 0 dB, while the designer still receives the case's gain, so a designer that used it
// there would fail the comparison.
bool UsesGain(int32_t type) {
  return type == 11 || type == 12 || type == 13 || type == 15 || type == 16 || type == 17;
}

// The analogue prototype of each code, in double, from the gain and Q.
Prototype PrototypeFor(int32_t type, double gainDb, double q) {
  // Decibels to a linear amplitude: 6 dB gives 10^0.3, about 1.995, and -6 dB gives about 0.501.
  const double V = std::pow(10.0, gainDb / 20.0);
  // A boost goes into the numerator and a cut, inverted, into the denominator, so neither factor
  // is below 1. At +6 dB vn is 1.995 and vd is 1; at -6 dB vn is 1 and vd is 1.995. That makes the
  // cut the exact reciprocal of the boost, and at 0 dB both are 1.
  const double vn = V > 1.0 ? V : 1.0;
  const double vd = V > 1.0 ? 1.0 : 1.0 / V;
  // The six numbers are the numerator's constant, s and s^2 terms, then the same three for the
  // denominator. Here s is scaled so that the design frequency lies at s = j.
  switch (type) {
    case 1: return {0, 1, 0, 1, 1, 0};                 // s / (s + 1)
    case 2: return {0, 0, 1, 1, 1 / q, 1};             // s^2 / (s^2 + s/Q + 1)
    case 5: return {1, 0, 0, 1, 1, 0};                 // 1 / (s + 1)
    case 6: return {1, 0, 0, 1, 1 / q, 1};             // 1 / (s^2 + s/Q + 1)
    case 9: return {1, -1, 0, 1, 1, 0};                // (1 - s) / (1 + s)
    case 10: return {1, -1 / q, 1, 1, 1 / q, 1};       // (s^2 - s/Q + 1) / (...)
    case 11: {                                         // peaking, cut with Q * V
      // At s = j the s^2 + 1 parts vanish and the ratio of the middle terms is V for either sign.
      // For -6 dB and Q 2, qp is about 1.002: the numerator term is 0.5, the denominator term
      // 0.998, and their ratio 0.501. Scaling Q only for cuts is what swaps numerator and
      // denominator relative to the boost.
      const double qp = V < 1.0 ? V * q : q;
      return {1, V / qp, 1, 1, 1 / qp, 1};
    }
    case 12: return {1, vn, 0, 1, vd, 0};              // (vn s + 1) / (vd s + 1)
    case 13: return {vn, 1, 0, vd, 1, 0};              // (s + vn) / (s + vd)
    case 14: return {0, 1 / q, 0, 1, 1 / q, 1};        // (s/Q) / (s^2 + s/Q + 1)
    case 15: return {V, 0, 0, 1, 0, 0};                // V
    case 16:                                           // high shelf, second order
      // The s^2 terms carry the full factors and the s terms their square roots. The gain is 1 at
      // DC and vn / vd, which equals V, at infinite frequency; the low shelf below mirrors this.
      return {1, std::sqrt(vn) / q, vn, 1, std::sqrt(vd) / q, vd};
    case 17:                                           // low shelf, second order
      return {vn, std::sqrt(vn) / q, 1, vd, std::sqrt(vd) / q, 1};
    case 40: return {1, 0, 1, 1, 1 / q, 1};            // (s^2 + 1) / (s^2 + s/Q + 1)
    default: return {1, 0, 0, 1, 0, 0};
  }
}

struct DesignCase {
  float f0;
  float fs;
  float q;
  float gainDb;
  // For |H| above 1 the bound is relative, below 1 it is absolute. Deep stopband values are thus
  // not held to a relative accuracy that float coefficients cannot give.
  double tolerance;  // complex error relative to max(|H|, 1)
};

// Float coefficients cannot place poles and zeros near z = 1 exactly: low
// corners lose accuracy toward DC, so they get a wider bound.
const DesignCase kDesignCases[] = {
    {1000.0f, 48000.0f, 0.707f, 6.0f, 2e-4},  {1000.0f, 48000.0f, 2.0f, -6.0f, 2e-4},
    {5000.0f, 48000.0f, 0.5f, 15.0f, 2e-4},   {5000.0f, 48000.0f, 0.707f, -12.0f, 2e-4},
    {15000.0f, 48000.0f, 1.5f, 9.0f, 2e-4},   {15000.0f, 48000.0f, 0.707f, -3.0f, 2e-4},
    {300.0f, 44100.0f, 0.707f, 6.0f, 1e-3},   {300.0f, 32000.0f, 0.8f, -15.0f, 1e-3},
    {100.0f, 48000.0f, 0.707f, 12.0f, 1e-2},  {100.0f, 48000.0f, 2.0f, -6.0f, 1e-2},
    {3000.0f, 96000.0f, 0.707f, 18.0f, 2e-4}, {1000.0f, 8000.0f, 0.707f, -18.0f, 2e-4},
};

// Logarithmic grid in 5% steps from 10 Hz, about 160 points at 48000 Hz. It stops at 0.49 of the
// rate; callers that need half the rate or DC test them separately.
std::vector<double> FrequencyGrid(double fs) {
  std::vector<double> f;
  for (double x = 10.0; x < 0.49 * fs; x *= 1.05) f.push_back(x);
  return f;
}

// Each designed code is paired with each case. The worst complex error over the grid is kept, so
// phase errors count as well as magnitude errors, and one expectation per pair keeps the output
// short.
TEST(DesignBiquad, EveryCodeMatchesItsPrototype) {
  for (int32_t type : kDesignedTypes) {
    for (const DesignCase& dc : kDesignCases) {
      const double gain = UsesGain(type) ? dc.gainDb : 0.0;
      const Prototype p = PrototypeFor(type, gain, dc.q);
      const BiquadCoefficients c = Design(dc.f0, dc.gainDb, dc.q, type, dc.fs);
      SCOPED_TRACE(::testing::Message() << "type " << type << " f0 " << dc.f0 << " fs " << dc.fs
                                        << " q " << dc.q << " gain " << dc.gainDb << " "
                                        << Describe(c));
      std::vector<double> grid = FrequencyGrid(dc.fs);
      // The grid rarely hits the design frequency itself: for 1000 Hz its neighbours are about 981
      // and 1030 Hz. Appending it out of order is harmless because only the maximum is kept.
      grid.push_back(dc.f0);
      double worst = 0.0;
      for (double f : grid) {
        const Complex want = msetest::PrototypeResponse(p, f, dc.f0, dc.fs);
        const Complex got = msetest::Response(c, f, dc.fs);
        // With a wanted magnitude of 0.001 and a result of 0.0011 the error is 1e-4, which passes
        // a 2e-4 bound, although it is 10% of the wanted value.
        const double err = std::abs(got - want) / std::max(std::abs(want), 1.0);
        worst = std::max(worst, err);
      }
      EXPECT_LE(worst, dc.tolerance);

      // DC and half the rate: exact zeros where the prototype has them.
      const double dcWant = p.At(Complex(0.0, 0.0)).real();
      // The bilinear transform maps half the sampling rate to infinite analogue frequency, so the
      // wanted value there is the prototype's limit at infinity.
      const double nyWant = p.AtInfinity();
      const double dcGot = std::abs(msetest::Response(c, 0.0, dc.fs));
      const double nyGot = std::abs(msetest::Response(c, dc.fs / 2.0, dc.fs));
      // A zero has no finite decibel value, so it is compared as a number. It must be exact: the
      // numerator coefficients have to cancel without a rounding residue.
      if (dcWant == 0.0) {
        EXPECT_EQ(dcGot, 0.0);
      } else {
        EXPECT_NEAR(Db(dcGot), Db(std::fabs(dcWant)), 0.01);
      }
      if (nyWant == 0.0) {
        EXPECT_EQ(nyGot, 0.0);
      } else {
        // The limit can be negative: for code 9 it is -1. Its absolute value is taken because only
        // a magnitude was measured.
        EXPECT_NEAR(Db(nyGot), Db(std::fabs(nyWant)), 0.01);
      }
    }
  }
}

// Magnitude and phase at the design frequency.
TEST(DesignBiquad, ResponseAtTheDesignFrequency) {
  struct Row {
    int32_t type;
    double magnitude;  // linear, with Q 0.707
    double phaseDeg;
  };
  // These follow from putting s = j into the prototypes. For code 2, s^2 is -1 and the denominator
  // reduces to j/Q, so H = jQ: magnitude 0.707 at 90 degrees. For code 10 the ratio is -1, hence
  // 180 degrees.
  const Row rows[] = {
      {1, 0.70710678, 45.0},  {2, 0.707, 90.0},    {5, 0.70710678, -45.0},
      {6, 0.707, -90.0},      {9, 1.0, -90.0},     {10, 1.0, 180.0},
      {14, 1.0, 0.0},
  };
  for (float fs : {48000.0f, 44100.0f, 32000.0f}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << "type " << row.type << " fs " << fs);
      const BiquadCoefficients c = Design(1000.0f, 0.0f, 0.707f, row.type, fs);
      const Complex h = msetest::Response(c, 1000.0, fs);
      EXPECT_NEAR(std::abs(h), row.magnitude, 1e-5);
      double phase = std::arg(h) * 180.0 / msetest::kPi;
      // std::arg jumps from 180 to -180 degrees, so rounding can turn the expected 180 into
      // -179.9999. Adding 360 gives 180.0001, which is within the tolerance.
      if (row.phaseDeg == 180.0 && phase < 0.0) phase += 360.0;
      EXPECT_NEAR(phase, row.phaseDeg, 1e-3);
    }
  }
  // The notch is a null at its frequency.
  const BiquadCoefficients notch = Design(1000.0f, 0.0f, 0.707f, 40, 48000.0f);
  EXPECT_LT(Db(msetest::Response(notch, 1000.0, 48000.0)), -80.0);
}

TEST(DesignBiquad, FiguresAtSixDecibels) {
  const double fs = 48000.0;
  for (float sign : {1.0f, -1.0f}) {
    SCOPED_TRACE(::testing::Message() << "gain " << 6.0f * sign);
    const BiquadCoefficients peak = Design(1000.0f, 6.0f * sign, 0.707f, 11, 48000.0f);
    EXPECT_NEAR(Db(msetest::Response(peak, 1000.0, fs)), 6.00 * sign, 0.005);
    const BiquadCoefficients shelf = Design(1000.0f, 6.0f * sign, 0.707f, 12, 48000.0f);
    // At its corner the first-order shelf has magnitude sqrt((V^2 + 1) / 2). With V = 1.995 that
    // is about 1.578, or 3.96 dB, not half of the 6 dB. The cut is the reciprocal, so only the
    // sign changes.
    EXPECT_NEAR(Db(msetest::Response(shelf, 1000.0, fs)), 3.96 * sign, 0.005);
    EXPECT_NEAR(Db(msetest::Response(shelf, 24000.0, fs)), 6.00 * sign, 0.005);
    EXPECT_NEAR(Db(msetest::Response(shelf, 0.0, fs)), 0.0, 0.0001);
  }
}

TEST(DesignBiquad, CrossoverHighpassAt300Hz) {
  for (float fs : {48000.0f, 44100.0f, 32000.0f}) {
    SCOPED_TRACE(::testing::Message() << "fs " << fs);
    const BiquadCoefficients c = Design(300.0f, 0.0f, 0.707f, 2, fs);
    // Numerator g2, -2 g2, g2 times one reciprocal: exact relations.
    EXPECT_EQ(c.b1, -2.0f * c.b0);
    // Both are the same product, g2 times the reciprocal, so even their last bits agree. The
    // relation for b1 is exact because doubling a float does not change how it rounds.
    EXPECT_EQ(Bits(c.b2), Bits(c.b0));
    EXPECT_NEAR(Db(msetest::Response(c, 300.0, fs)), -3.01, 0.005);
    // With r = f / 300 the magnitude is r^2 / sqrt((1 - r^2)^2 + (r/Q)^2). An octave below, r =
    // 0.5 gives about 0.2425, or -12.3 dB; an octave above, r = 2 gives about 0.970, or -0.26 dB.
    EXPECT_NEAR(Db(msetest::Response(c, 150.0, fs)), -12.3, 0.05);
    EXPECT_NEAR(Db(msetest::Response(c, 600.0, fs)), -0.26, 0.005);
    // Stable: both poles inside the unit circle (|negA2| is their product).
    EXPECT_LT(std::fabs(c.negA2), 1.0f);
    // The gain argument is ignored.
    EXPECT_TRUE(SameBits(c, Design(300.0f, 12.0f, 0.707f, 2, fs)));
  }
}

// The enhancer's crossover is the one designed section on the audio path, so
// its last bits reach every output sample: the record follows the designer's
// order of operations exactly.
TEST(DesignBiquad, CrossoverRecordToTheLastBit) {
  int failures = 0;
  for (float fs : {48000.0f, 44100.0f, 32000.0f}) {
    // The step of 7 Hz gives 2140 frequencies per rate.
    for (int hz = 20; hz < 15000; hz += 7) {
      const float f = static_cast<float>(hz);
      const float q = 0.707f;
      const float pi = 3.14159274f;
      // Multiply first, then divide, with a float rounding after each step. Computing pi / fs
      // first would round differently and change the last bits of some records.
      float w = f * pi;
      w = w / fs;
      // The tangent is evaluated in double and rounded to float once; a single-precision tangent
      // could differ in the last bit.
      const float K = static_cast<float>(std::tan(static_cast<double>(w)));
      const float g = 1.0f / K;
      const float g2 = g * g;
      const float r = g / q;
      // The grouping is part of the expected result, since float addition is not associative:
      // adding 1 + g2 first may give another last bit.
      const float D0 = (r + 1.0f) + g2;
      const float D1 = (1.0f - g2) * 2.0f;
      const float D2 = (1.0f - r) + g2;
      const float n = 1.0f / D0;
      const float B1 = -2.0f * g2;
      // The coefficients are multiplied by the rounded reciprocal n, not divided by D0, which
      // could round differently. The feedback terms are negated here because the record stores
      // them ready to be added.
      const BiquadCoefficients want = {g2 * n, B1 * n, g2 * n, -(D1 * n), -(D2 * n)};
      const BiquadCoefficients got = Design(f, 0.0f, q, 2, fs);
      // The counter rises only on a mismatch, because && skips the right side otherwise. The first
      // five are printed and the check after the loops reports the total.
      if (!SameBits(got, want) && ++failures <= 5) {
        ADD_FAILURE() << f << " Hz at " << fs << ": " << Describe(got) << " vs "
                      << Describe(want);
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(DesignBiquad, CodesWithoutDesignArePassThrough) {
  std::vector<int32_t> codes = {0, 3, 4, 7, 8, 41, 42, 100, 1000, -1, -2, -40,
                                std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max()};
  // Fills the gap between the designed codes 17 and 40.
  for (int32_t t = 18; t <= 39; ++t) codes.push_back(t);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Args {
    float f, g, q, fs;
  };
  // Frequency, gain, Q and rate are ignored, even where they make g infinite
  // or NaN.
  const Args args[] = {{1000.0f, 6.0f, 0.707f, 48000.0f}, {0.0f, 0.0f, 0.0f, 0.0f},
                       {nan, nan, nan, nan}, {30000.0f, -20.0f, 5.0f, 48000.0f}};
  for (int32_t code : codes) {
    for (const Args& a : args) {
      const BiquadCoefficients c = Design(a.f, a.g, a.q, code, a.fs);
      SCOPED_TRACE(::testing::Message() << "code " << code << " " << Describe(c));
      EXPECT_EQ(Bits(c.b0), Bits(1.0f));
      EXPECT_EQ(Bits(c.b1), Bits(0.0f));
      EXPECT_EQ(Bits(c.b2), Bits(0.0f));
      // The feedback fields hold negated values, so a zero coefficient appears as -0. Since 0 ==
      // -0 for floats, only the bit patterns can check the sign.
      EXPECT_EQ(Bits(c.negA1), Bits(-0.0f));
      EXPECT_EQ(Bits(c.negA2), Bits(-0.0f));
    }
  }
}

TEST(DesignBiquad, GainIgnoresFrequencyQAndRate) {
  // 6 dB / 20 is the exponent 0.3; the power is taken in double and rounded once to float.
  const float b0 = static_cast<float>(std::pow(10.0, 0.3));
  for (float f : {0.0f, 1000.0f, 40000.0f}) {
    for (float q : {0.0f, 0.707f}) {
      for (float fs : {0.0f, 48000.0f}) {
        const BiquadCoefficients c = Design(f, 6.0f, q, 15, fs);
        SCOPED_TRACE(::testing::Message() << "f " << f << " q " << q << " fs " << fs << " "
                                          << Describe(c));
        EXPECT_EQ(Bits(c.b0), Bits(b0));
        EXPECT_EQ(Bits(c.b1), Bits(0.0f));
        EXPECT_EQ(Bits(c.b2), Bits(0.0f));
        EXPECT_EQ(Bits(c.negA1), Bits(-0.0f));
        EXPECT_EQ(Bits(c.negA2), Bits(-0.0f));
      }
    }
  }
  // For this code a cut stays in b0, about 0.501, and is not moved into the denominator as it is
  // for the shelves.
  EXPECT_EQ(Design(1000.0f, -6.0f, 0.707f, 15, 48000.0f).b0,
            static_cast<float>(std::pow(10.0, -0.3)));
}

TEST(DesignBiquad, FirstOrderCodesIgnoreQ) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int32_t type : {1, 5, 9, 12, 13, 15}) {
    for (float gain : {-6.0f, 0.0f, 9.0f}) {
      const BiquadCoefficients ref = Design(2000.0f, gain, 0.707f, type, 48000.0f);
      SCOPED_TRACE(::testing::Message() << "type " << type << " gain " << gain);
      // NaN is the strictest value here: arithmetic that used it would spread it into the
      // coefficients and break the byte comparison.
      for (float q : {0.0f, -1.0f, 3.0f, nan}) {
        EXPECT_TRUE(SameBits(ref, Design(2000.0f, gain, q, type, 48000.0f))) << "q " << q;
      }
      if (type != 15) {
        EXPECT_EQ(Bits(ref.b2), Bits(0.0f));
        EXPECT_EQ(Bits(ref.negA2), Bits(-0.0f));
      }
    }
  }
}

TEST(DesignBiquad, CodesWithoutGainIgnoreIt) {
  // These are the codes of kDesignedTypes for which UsesGain is false; keep the two in step when
  // adding a code.
  for (int32_t type : {1, 2, 5, 6, 9, 10, 14, 40}) {
    const BiquadCoefficients ref = Design(1200.0f, 0.0f, 0.9f, type, 44100.0f);
    EXPECT_TRUE(SameBits(ref, Design(1200.0f, 7.5f, 0.9f, type, 44100.0f))) << type;
    EXPECT_TRUE(SameBits(ref, Design(1200.0f, -30.0f, 0.9f, type, 44100.0f))) << type;
  }
}

TEST(DesignBiquad, ZeroGainGivesEqualNumeratorAndDenominator) {
  for (int32_t type : {11, 12, 13, 16, 17}) {
    for (float f0 : {100.0f, 1000.0f, 12000.0f}) {
      for (float q : {0.5f, 0.707f, 2.0f}) {
        const BiquadCoefficients c = Design(f0, 0.0f, q, type, 48000.0f);
        SCOPED_TRACE(::testing::Message() << "type " << type << " f0 " << f0 << " q " << q
                                          << " " << Describe(c));
        EXPECT_EQ(c.b1, -c.negA1);
        EXPECT_EQ(c.b2, -c.negA2);
        // b0 is D0 times its own rounded reciprocal, which may miss 1 slightly. The bound is one
        // float step above 1, 2^-23.
        EXPECT_LE(std::fabs(c.b0 - 1.0f), std::nextafter(1.0f, 2.0f) - 1.0f);
      }
    }
  }
}

// The -G design is the reciprocal of the +G design, not a boost design with a
// gain below 1: their responses in dB cancel at every frequency.
TEST(DesignBiquad, CutIsTheReciprocalOfTheBoost) {
  for (int32_t type : {11, 12, 13, 16, 17}) {
    for (float f0 : {1000.0f, 3000.0f, 10000.0f}) {
      for (float q : {0.707f, 2.0f}) {
        for (float g : {3.0f, 6.0f, 12.0f, 15.0f}) {
          const BiquadCoefficients up = Design(f0, g, q, type, 48000.0f);
          const BiquadCoefficients down = Design(f0, -g, q, type, 48000.0f);
          SCOPED_TRACE(::testing::Message() << "type " << type << " f0 " << f0 << " q " << q
                                            << " gain " << g);
          double worst = 0.0;
          for (double f : FrequencyGrid(48000.0)) {
            // Adding decibels multiplies magnitudes, so a response and its reciprocal sum to 0.
            const double sum = Db(msetest::Response(up, f, 48000.0)) +
                               Db(msetest::Response(down, f, 48000.0));
            worst = std::max(worst, std::fabs(sum));
          }
          EXPECT_LE(worst, 0.005);
        }
      }
    }
  }
}

// A 100 Hz corner at 48000 Hz: float coefficients near z = 1 limit how well
// the designs cancel toward DC, the second-order high shelf most (about
// 0.025 dB at 1 Hz for gains up to 15 dB, past 0.05 dB at 24 dB), so the
// few thousandths hold only for the others.
TEST(DesignBiquad, CutIsTheReciprocalOfTheBoostForALowCorner) {
  for (int32_t type : {11, 12, 13, 16, 17}) {
    const double bound = type == 16 ? 0.04 : 0.01;
    for (float g : {3.0f, 6.0f, 12.0f, 15.0f}) {
      const BiquadCoefficients up = Design(100.0f, g, 0.707f, type, 48000.0f);
      const BiquadCoefficients down = Design(100.0f, -g, 0.707f, type, 48000.0f);
      double worst = 0.0;
      // Starts at 1 Hz rather than the 10 Hz of FrequencyGrid, because the error being bounded
      // grows toward DC.
      for (double f = 1.0; f < 24000.0; f *= 1.01) {
        const double sum =
            Db(msetest::Response(up, f, 48000.0)) + Db(msetest::Response(down, f, 48000.0));
        worst = std::max(worst, std::fabs(sum));
      }
      EXPECT_LE(worst, bound) << "type " << type << " gain " << g;
    }
  }
}

// --- Cascade -------------------------------------------------------------

// One section of Direct Form I with its own four history values.
struct PlainSection {
  BiquadCoefficients c;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // The five products are added in a fixed order, b0 to negA2, with a rounding after each. The
  // cascade is compared bit for bit, so reordering the sums here could break the match. The
  // feedback terms are added, not subtracted, because they are stored negated.
  float Step(float x) {
    float y = c.b0 * x;
    y = y + c.b1 * x1;
    y = y + c.b2 * x2;
    y = y + c.negA1 * y1;
    y = y + c.negA2 * y2;
    // The older value must be overwritten first; the other way round, x2 would receive the new
    // input.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

std::vector<BiquadCoefficients> SomeSections(int n) {
  const BiquadCoefficients pool[] = {
      Design(300.0f, 0.0f, 0.707f, 2, 48000.0f), Design(1500.0f, -9.0f, 2.0f, 11, 48000.0f),
      Design(800.0f, 6.0f, 0.8f, 17, 48000.0f),  Design(5000.0f, 0.0f, 0.707f, 6, 48000.0f),
      Design(2000.0f, 4.0f, 0.7f, 12, 48000.0f),
  };
  std::vector<BiquadCoefficients> s;
  // The index wraps after five sections, so a larger n repeats the pool.
  for (int i = 0; i < n; ++i) s.push_back(pool[i % 5]);
  return s;
}

TEST(RunBiquadCascade, EqualsIndependentSectionsBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n : {1, 2, 3, 5}) {
    const std::vector<BiquadCoefficients> sections = SomeSections(n);
    std::vector<PlainSection> plain(n);
    for (int j = 0; j < n; ++j) plain[j].c = sections[j];
    // One section's output is the next one's input, so each pair is stored once: an input pair per
    // section plus the last output pair. Five sections need 12 floats instead of the 20 in
    // separate sections.
    std::vector<float> history(2 * n + 2, 0.0f);
    for (int i = 0; i < 4000; ++i) {
      // 3000 samples of noise from a fixed seed, then 1000 zeros, so the decaying tail is compared
      // too.
      const float x = i < 3000 ? u(rng) : 0.0f;
      float want = x;
      for (PlainSection& s : plain) want = s.Step(want);
      const float got = mse::RunBiquadCascade(x, sections.data(), history.data(), n);
      ASSERT_EQ(Bits(got), Bits(want)) << "sections " << n << " sample " << i;
      // Shared pairs: section j's inputs, then the last output pair.
      for (int j = 0; j < n; ++j) {
        ASSERT_EQ(Bits(history[2 * j]), Bits(plain[j].x1));
        ASSERT_EQ(Bits(history[2 * j + 1]), Bits(plain[j].x2));
      }
      // The inner sections' outputs were already covered as the inputs of their successors; only
      // the last output pair remains.
      ASSERT_EQ(Bits(history[2 * n]), Bits(plain[n - 1].y1));
      ASSERT_EQ(Bits(history[2 * n + 1]), Bits(plain[n - 1].y2));
    }
  }
}

TEST(RunBiquadCascade, NoSectionsOnlyShiftsTheFirstPair) {
  for (int32_t count : {0, -1, -100}) {
    float h[4] = {0.25f, 0.5f, 7.0f, 9.0f};
    const BiquadCoefficients unused = Design(1.0f, 0.0f, 1.0f, 0, 1.0f);
    // With no sections the input comes back unchanged and is still recorded: 3 enters the first
    // slot and the old 0.25 moves to the second. Negative counts must act like zero.
    EXPECT_EQ(mse::RunBiquadCascade(3.0f, &unused, h, count), 3.0f) << count;
    EXPECT_EQ(h[0], 3.0f);
    EXPECT_EQ(h[1], 0.25f);
    EXPECT_EQ(h[2], 7.0f);  // untouched
    EXPECT_EQ(h[3], 9.0f);
  }
}

TEST(RunBiquadCascade, ImpulseThroughOneSection) {
  const BiquadCoefficients c = Design(1500.0f, -9.0f, 2.0f, 11, 48000.0f);
  float h[4] = {0, 0, 0, 0};
  const float y0 = mse::RunBiquadCascade(1.0f, &c, h, 1);
  EXPECT_EQ(y0, c.b0);
  EXPECT_EQ(h[0], 1.0f);
  EXPECT_EQ(h[1], 0.0f);
  EXPECT_EQ(h[2], c.b0);
  EXPECT_EQ(h[3], 0.0f);
  const float y1 = mse::RunBiquadCascade(0.0f, &c, h, 1);
  const float p1 = c.negA1 * y0;
  // The second output is b1 times the past impulse plus the feedback of y0. The product is rounded
  // on its own before the sum.
  EXPECT_EQ(y1, c.b1 + p1);
  const float y2 = mse::RunBiquadCascade(0.0f, &c, h, 1);
  const float q1 = c.negA1 * y1;
  const float q2 = c.negA2 * y0;
  // Follows the cascade's order of addition: b2 first, then the feedback of the latest output,
  // then that of the one before.
  const float s = c.b2 + q1;
  EXPECT_EQ(y2, s + q2);
  EXPECT_EQ(h[0], 0.0f);
  EXPECT_EQ(h[1], 0.0f);
  EXPECT_EQ(h[2], y2);
  EXPECT_EQ(h[3], y1);
}

TEST(RunBiquadCascade, TwoSectionsShareTheMiddlePair) {
  BiquadCoefficients s[2] = {Design(300.0f, 0.0f, 0.707f, 2, 48000.0f),
                             Design(800.0f, 6.0f, 0.8f, 17, 48000.0f)};
  float h[6] = {0, 0, 0, 0, 0, 0};
  const float x = 0.375f;
  const float y = mse::RunBiquadCascade(x, s, h, 2);
  // With an empty history only the b0 products contribute, so the first output is x times both b0
  // values, rounded after each section.
  const float y0 = x * s[0].b0;
  const float y1 = y0 * s[1].b0;
  EXPECT_EQ(y, y1);
  const float want[6] = {x, 0.0f, y0, 0.0f, y1, 0.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Bits(h[i]), Bits(want[i])) << i;
  // Second sample: every pair shifts.
  const float z = mse::RunBiquadCascade(-0.5f, s, h, 2);
  EXPECT_EQ(h[0], -0.5f);
  EXPECT_EQ(h[1], x);
  // The first section's earlier output has moved from slot 2 to slot 3, where it serves as the
  // second section's older input.
  EXPECT_EQ(h[3], y0);
  EXPECT_EQ(h[5], y1);
  EXPECT_EQ(h[4], z);
}

TEST(WeightedSum, SumsDifferencesAndRoundingOrder) {
  EXPECT_EQ(mse::WeightedSum(0.75f, 0.5f, 1.0f, -1.0f, 1.0f), 0.25f);
  EXPECT_EQ(mse::WeightedSum(0.75f, 0.5f, 1.0f, 1.0f, 1.0f), 1.25f);
  // Equal values cancel to +0, not -0; the bit comparison checks the sign.
  EXPECT_EQ(Bits(mse::WeightedSum(0.5f, 0.5f, 1.0f, -1.0f, 1.0f)), Bits(0.0f));
  // Each product rounded before the sum: a fused a*wa + b*wb would keep the
  // low bits of a*wa and give a different float.
  const float a = 1.0f + 0x1p-12f;
  const float wa = 1.0f + 0x1p-12f;
  const float b = -1.0f;
  const float p = a * wa;  // 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11
  EXPECT_EQ(mse::WeightedSum(a, b, wa, 1.0f, 1.0f), p + b);
  // A fused multiply-add would keep the 2^-24 that rounding drops from the product and return
  // 2^-11 + 2^-24.
  EXPECT_EQ(mse::WeightedSum(a, b, wa, 1.0f, 1.0f), 0x1p-11f);
  const float s = mse::WeightedSum(a, b, wa, 1.0f, 3.0f);
  EXPECT_EQ(s, 3.0f * 0x1p-11f);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  for (int i = 0; i < 10000; ++i) {
    // Separate declarators are initialised left to right, so the draws have a fixed order. As
    // arguments of one call they could be evaluated in any order.
    const float x = u(rng), y = u(rng), wx = u(rng), wy = u(rng), sc = u(rng);
    const float p1 = x * wx;
    const float p2 = y * wy;
    const float sum = p1 + p2;
    // The scale is applied once, to the rounded sum; scaling each product first could round
    // differently.
    ASSERT_EQ(Bits(mse::WeightedSum(x, y, wx, wy, sc)), Bits(sum * sc));
  }
}

}  // namespace
