#include "dsp/dmath.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mse {
namespace {

double FromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// 2^k for -1022 <= k <= 1023.
double PowerOfTwo(int k) { return FromBits(static_cast<uint64_t>(k + 1023) << 52); }

// Nearest whole number, ties away from zero, for |y| < 2^52.
double RoundToWhole(double y) {
  const double shift = 4503599627370496.0;  // 2^52
  double a = y < 0 ? -y : y;
  double r = (a + shift) - shift;  // round to nearest even
  if (r - a == -0.5) r += 1.0;     // ties away from zero
  return y < 0 ? -r : r;
}

// pi/2 in three parts of 33 significant bits, so that k * part is exact for
// |k| < 2^20.
const double kPiOver2Part1 = 1.5707963267341256;
const double kPiOver2Part2 = 6.077100506303966e-11;
const double kPiOver2Part3 = 2.0222662487959506e-21;
const double kTwoOverPi = 0.6366197723675814;

// log10(2) in two parts, the first with 40 significant bits so that k * part
// is exact for |k| < 2^13.
const double kLog10Of2High = 0.30102999566361177;
const double kLog10Of2Low = 3.694239077158931e-13;
const double kLog2Of10 = 3.321928094887362;
const double kLn10 = 2.302585092994046;

}  // namespace

double Tan(double x) {
  if (x != x || x - x != 0.0) return x - x;  // NaN, infinity
  if (x == 0.0) return x;                     // keeps the sign of a zero
  double k = RoundToWhole(x * kTwoOverPi);
  if (k >= 4503599627370496.0 || k <= -4503599627370496.0) k = 0.0;
  double r = x - k * kPiOver2Part1;
  r = r - k * kPiOver2Part2;
  r = r - k * kPiOver2Part3;
  // Taylor series of sin and cos on |r| <= pi/4 (remainders below 1e-21).
  double z = r * r;
  double s = 1.0 / 121645100408832000.0;  // 1/19!
  s = s * -z + 1.0 / 355687428096000.0;   // 1/17!
  s = s * -z + 1.0 / 1307674368000.0;     // 1/15!
  s = s * -z + 1.0 / 6227020800.0;        // 1/13!
  s = s * -z + 1.0 / 39916800.0;          // 1/11!
  s = s * -z + 1.0 / 362880.0;            // 1/9!
  s = s * -z + 1.0 / 5040.0;              // 1/7!
  s = s * -z + 1.0 / 120.0;               // 1/5!
  s = s * -z + 1.0 / 6.0;                 // 1/3!
  double sine = r - r * z * s;
  double c = 1.0 / 2432902008176640000.0;  // 1/20!
  c = c * -z + 1.0 / 6402373705728000.0;   // 1/18!
  c = c * -z + 1.0 / 20922789888000.0;     // 1/16!
  c = c * -z + 1.0 / 87178291200.0;        // 1/14!
  c = c * -z + 1.0 / 479001600.0;          // 1/12!
  c = c * -z + 1.0 / 3628800.0;            // 1/10!
  c = c * -z + 1.0 / 40320.0;              // 1/8!
  c = c * -z + 1.0 / 720.0;                // 1/6!
  c = c * -z + 1.0 / 24.0;                 // 1/4!
  double cosine = (1.0 - 0.5 * z) + z * z * c;
  double half = k * 0.5;
  bool odd = half != RoundToWhole(half);
  return odd ? -cosine / sine : sine / cosine;
}

double Exp10(double x) {
  if (x != x) return x;
  if (x > 309.0) return FromBits(0x7FF0000000000000ull);
  if (x < -324.0) return 0.0;
  // 10^x = 2^k * 10^r with |r| <= log10(2)/2.
  double k = RoundToWhole(x * kLog2Of10);
  double r = x - k * kLog10Of2High;
  r = r - k * kLog10Of2Low;
  double t = r * kLn10;  // |t| < 0.35; Taylor series of e^t to t^17
  double e = 1.0 / 355687428096000.0;
  e = e * t + 1.0 / 20922789888000.0;
  e = e * t + 1.0 / 1307674368000.0;
  e = e * t + 1.0 / 87178291200.0;
  e = e * t + 1.0 / 6227020800.0;
  e = e * t + 1.0 / 479001600.0;
  e = e * t + 1.0 / 39916800.0;
  e = e * t + 1.0 / 3628800.0;
  e = e * t + 1.0 / 362880.0;
  e = e * t + 1.0 / 40320.0;
  e = e * t + 1.0 / 5040.0;
  e = e * t + 1.0 / 720.0;
  e = e * t + 1.0 / 120.0;
  e = e * t + 1.0 / 24.0;
  e = e * t + 1.0 / 6.0;
  e = e * t + 0.5;
  e = e * t + 1.0;
  e = e * t + 1.0;
  int ki = static_cast<int>(k);
  if (ki > 1023) return (e * PowerOfTwo(1023)) * PowerOfTwo(ki - 1023);
  if (ki < -1022) return (e * PowerOfTwo(-1022)) * PowerOfTwo(ki + 1022);
  return e * PowerOfTwo(ki);
}

double Sqrt(double x) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#else
  return __builtin_sqrt(x);
#endif
}

}  // namespace mse
