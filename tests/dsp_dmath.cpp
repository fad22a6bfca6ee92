// The library's own tangent, power of ten and square root must give the same
// single-precision results as the C library's double-precision functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/dmath.h"
#include "tests/support/bits.h"

namespace {

using msetest::Bits;

float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Bit-identical after rounding to float; any NaN matches any NaN.
::testing::AssertionResult SameFloat(double ours, double theirs, double arg) {
  const float a = static_cast<float>(ours);
  const float b = static_cast<float>(theirs);
  if (std::isnan(a) && std::isnan(b)) return ::testing::AssertionSuccess();
  if (Bits(a) == Bits(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "argument " << std::hexfloat << arg << ": ours "
                                       << a << ", C library " << b;
}

// Floats with random sign, exponent in [minExp, maxExp] and mantissa; an
// exponent below -126 gives a subnormal.
std::vector<float> RandomFloats(uint32_t seed, int count, int minExp, int maxExp) {
  std::mt19937 rng(seed);
  std::vector<float> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const uint32_t r = rng();
    const uint32_t sign = r & 0x80000000u;
    const uint32_t mantissa = r & 0x007FFFFFu;
    const int e = minExp + static_cast<int>(rng() % static_cast<uint32_t>(maxExp - minExp + 1));
    const uint32_t field = e < -126 ? 0u : static_cast<uint32_t>(e + 127);
    out.push_back(FromBits(sign | (field << 23) | mantissa));
  }
  return out;
}

std::vector<float> UniformFloats(uint32_t seed, int count, float lo, float hi) {
  std::mt19937 rng(seed);
  std::vector<float> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double u = static_cast<double>(rng()) / 4294967296.0;
    out.push_back(static_cast<float>(lo + (hi - lo) * u));
  }
  return out;
}

// The designer's argument: (f * pi) / fs in single precision.
float DesignAngle(float f, float fs) {
  const float pi = 3.14159274f;
  float w = f * pi;
  w = w / fs;
  return w;
}

TEST(DMathTan, AgreesWithCLibraryOnRandomArguments) {
  int failures = 0;
  // The designer's range and a few periods either side, then magnitudes from
  // subnormal-adjacent to 2^5.
  std::vector<float> xs = UniformFloats(1, 400000, 0.0f, 1.5707963f);
  const std::vector<float> periods = UniformFloats(2, 400000, -20.0f, 20.0f);
  const std::vector<float> spread = RandomFloats(3, 400000, -40, 5);
  xs.insert(xs.end(), periods.begin(), periods.end());
  xs.insert(xs.end(), spread.begin(), spread.end());
  for (float x : xs) {
    const double d = static_cast<double>(x);
    const auto r = SameFloat(mse::Tan(d), std::tan(d), d);
    if (!r && ++failures <= 10) ADD_FAILURE() << r.message();
  }
  EXPECT_EQ(failures, 0);
}

TEST(DMathTan, AgreesWithCLibraryOnEveryDesignAngle) {
  // Every whole frequency below half the rate at the three design rates and
  // two others; the crossover's 300 Hz is among them.
  int failures = 0;
  for (float fs : {48000.0f, 44100.0f, 32000.0f, 96000.0f, 8000.0f}) {
    for (int f = 1; f < static_cast<int>(fs / 2.0f); ++f) {
      const double w = static_cast<double>(DesignAngle(static_cast<float>(f), fs));
      const auto r = SameFloat(mse::Tan(w), std::tan(w), w);
      if (!r && ++failures <= 10) ADD_FAILURE() << "f " << f << " fs " << fs << ": " << r.message();
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(DMathTan, SpecialValues) {
  EXPECT_EQ(mse::Tan(0.0), 0.0);
  EXPECT_TRUE(std::signbit(mse::Tan(-0.0)));
  EXPECT_TRUE(std::isnan(mse::Tan(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(mse::Tan(-std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(mse::Tan(std::numeric_limits<double>::quiet_NaN())));
  // Odd function, and tan(pi/4) = 1 to the last float bit.
  for (double x : {0.1, 0.7853981633974483, 1.2, 1.5707}) {
    EXPECT_EQ(mse::Tan(-x), -mse::Tan(x)) << x;
  }
  EXPECT_EQ(static_cast<float>(mse::Tan(0.7853981633974483)), 1.0f);
}

TEST(DMathExp10, AgreesWithCLibraryOnRandomArguments) {
  int failures = 0;
  // Results from below the float subnormals to beyond the float range.
  std::vector<float> xs = UniformFloats(4, 600000, -47.0f, 40.0f);
  const std::vector<float> small = RandomFloats(5, 300000, -30, 2);
  xs.insert(xs.end(), small.begin(), small.end());
  for (float x : xs) {
    const double d = static_cast<double>(x);
    const auto r = SameFloat(mse::Exp10(d), std::pow(10.0, d), d);
    if (!r && ++failures <= 10) ADD_FAILURE() << r.message();
  }
  EXPECT_EQ(failures, 0);
}

TEST(DMathExp10, AgreesWithCLibraryOnEveryGainExponent) {
  // The designer forms dB * 0.05 in double, the chain dB / 20 in single; the
  // chain's constants are 10^-1.175, 10^0.5 and 10^1.
  int failures = 0;
  std::vector<double> xs = {-1.175, 0.5, 1.0, 0.3, -0.3};
  for (int tenth = -1500; tenth <= 1500; ++tenth) {
    const float db = static_cast<float>(tenth) / 10.0f;
    xs.push_back(static_cast<double>(db) * 0.05);
    const float e = db / 20.0f;
    xs.push_back(static_cast<double>(e));
  }
  for (float db : {-13.6f, 0.2f, -15.5f, -27.8f, -100.0f}) {
    xs.push_back(static_cast<double>(db / 20.0f));
    xs.push_back(static_cast<double>(db) * 0.05);
  }
  for (double x : xs) {
    const auto r = SameFloat(mse::Exp10(x), std::pow(10.0, x), x);
    if (!r && ++failures <= 10) ADD_FAILURE() << r.message();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mse::Exp10(0.0), 1.0);
  EXPECT_EQ(mse::Exp10(1.0), 10.0);
  EXPECT_EQ(mse::Exp10(2.0), 100.0);
}

TEST(DMathExp10, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(mse::Exp10(inf), inf);
  EXPECT_EQ(mse::Exp10(400.0), inf);
  EXPECT_EQ(mse::Exp10(1e30), inf);
  EXPECT_EQ(mse::Exp10(-inf), 0.0);
  EXPECT_EQ(mse::Exp10(-400.0), 0.0);
  EXPECT_EQ(mse::Exp10(-1e30), 0.0);
  EXPECT_TRUE(std::isnan(mse::Exp10(std::numeric_limits<double>::quiet_NaN())));
  // Near the ends of the double range: still finite, subnormal but not 0.
  EXPECT_NEAR(mse::Exp10(308.0) / std::pow(10.0, 308.0), 1.0, 1e-14);
  EXPECT_NEAR(mse::Exp10(-320.0) / std::pow(10.0, -320.0), 1.0, 1e-3);
}

TEST(DMathSqrt, CorrectlyRoundedOnRandomArguments) {
  // The hardware square root is correctly rounded, so the doubles are equal,
  // not only their float roundings.
  int failures = 0;
  for (float x : RandomFloats(6, 500000, -127, 127)) {
    const double d = std::fabs(static_cast<double>(x));
    const double ours = mse::Sqrt(d);
    const double theirs = std::sqrt(d);
    if (ours != theirs && ++failures <= 10) {
      ADD_FAILURE() << std::hexfloat << d << ": " << ours << " vs " << theirs;
    }
  }
  for (double v : {0.5, 1.0, 2.0, 3.1622776601683795, 1.9952623149688795, 10.0, 1e-300}) {
    EXPECT_EQ(mse::Sqrt(v), std::sqrt(v)) << v;
  }
  EXPECT_EQ(failures, 0);
}

TEST(DMathSqrt, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(mse::Sqrt(4.0), 2.0);
  EXPECT_EQ(mse::Sqrt(0.0), 0.0);
  EXPECT_TRUE(std::signbit(mse::Sqrt(-0.0)));
  EXPECT_EQ(mse::Sqrt(inf), inf);
  EXPECT_TRUE(std::isnan(mse::Sqrt(-1.0)));
  EXPECT_TRUE(std::isnan(mse::Sqrt(-inf)));
  EXPECT_TRUE(std::isnan(mse::Sqrt(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
