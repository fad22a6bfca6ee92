// Double-precision tangent, power of ten and square root of our own, so that
// results never depend on the C runtime the library happens to be loaded with.
// Each is accurate to a few units in the last place of a double; callers round
// the result to single precision.
#ifndef MSE_DSP_DMATH_H
#define MSE_DSP_DMATH_H

#include "dsp/fp_checks.h"

namespace mse {

// tan(x). Arguments are reduced exactly for |x| below about 1.6e6; beyond that
// the reduction loses accuracy but stays deterministic. NaN and infinities
// give NaN.
double Tan(double x);

// 10 to the power x. Overflows to +infinity, underflows to 0, NaN gives NaN.
double Exp10(double x);

// Correctly rounded square root (the hardware instruction); NaN below 0.
double Sqrt(double x);

}  // namespace mse

#endif
