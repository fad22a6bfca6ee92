// Compile-time refusal of floating-point settings that break bit-exact results.
// Every signal and coefficient operation must round to single precision in
// the order written: no fast-math reassociation, no excess precision.
#ifndef MSE_DSP_FP_CHECKS_H
#define MSE_DSP_FP_CHECKS_H

#include <cfloat>

#if defined(__FAST_MATH__)
#error "built with -ffast-math: results would no longer be bit-exact"
#endif

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "float expressions must be evaluated in float (on 32-bit x86 build with -msse2 -mfpmath=sse)"
#endif

#endif
