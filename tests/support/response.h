// Double-precision frequency responses of second-order sections and of the
// analogue prototypes they come from. Used as the independent reference for
// designed and tabulated coefficients.
#ifndef MSE_TESTS_SUPPORT_RESPONSE_H
#define MSE_TESTS_SUPPORT_RESPONSE_H

#include <cmath>
#include <complex>

namespace msetest {

using Complex = std::complex<double>;

const double kPi = 3.14159265358979323846;

// H(e^jw) of b0 + b1 z^-1 + b2 z^-2 over 1 - negA1 z^-1 - negA2 z^-2, every
// coefficient taken exactly as stored.
inline Complex SectionResponse(double b0, double b1, double b2, double negA1,
                               double negA2, double f, double fs) {
  // Exactly 1 and -1 at DC and half the rate, where zeros are exact.
  const Complex z1 = f == 0.0 ? Complex(1.0, 0.0)
                     : 2.0 * f == fs ? Complex(-1.0, 0.0)
                                     : std::polar(1.0, -2.0 * kPi * f / fs);
  const Complex num = b0 + b1 * z1 + b2 * z1 * z1;
  const Complex den = 1.0 - negA1 * z1 - negA2 * z1 * z1;
  return num / den;
}

// Any record with the fields b0, b1, b2, negA1, negA2.
template <class Section>
Complex Response(const Section& c, double f, double fs) {
  return SectionResponse(c.b0, c.b1, c.b2, c.negA1, c.negA2, f, fs);
}

inline double Db(double magnitude) { return 20.0 * std::log10(magnitude); }
inline double Db(Complex h) { return Db(std::abs(h)); }
inline double DbToLinear(double db) { return std::pow(10.0, db / 20.0); }

// Analogue prototype (n0 + n1 s + n2 s^2) / (d0 + d1 s + d2 s^2).
struct Prototype {
  double n0, n1, n2;
  double d0, d1, d2;

  Complex At(Complex s) const {
    return (n0 + n1 * s + n2 * s * s) / (d0 + d1 * s + d2 * s * s);
  }
  // Its value as s goes to infinity (half the sample rate after the
  // bilinear transform).
  double AtInfinity() const {
    if (d2 != 0.0) return n2 / d2;
    if (d1 != 0.0) return n2 != 0.0 ? INFINITY : n1 / d1;
    return n2 != 0.0 || n1 != 0.0 ? INFINITY : n0 / d0;
  }
};

// The bilinear transform pre-warped at f0 maps frequency f to s = j * omega.
inline double WarpedOmega(double f, double f0, double fs) {
  return std::tan(kPi * f / fs) / std::tan(kPi * f0 / fs);
}

// The prototype's response at frequency f once transformed at f0 and fs.
inline Complex PrototypeResponse(const Prototype& p, double f, double f0, double fs) {
  return p.At(Complex(0.0, WarpedOmega(f, f0, fs)));
}

}  // namespace msetest

#endif
