// The floating-point environment the computing entry points run in: round to
// nearest, subnormals kept (neither flush-to-zero nor denormals-are-zero),
// every exception masked. A host may call with other settings; they are set
// aside on entry and put back on exit, so that results stay bit-exact and the
// host finds its own state as it left it. On x86 only SSE arithmetic is used
// (also on 32-bit x86), so the x87 control word is neither read nor changed;
// on AArch64 the control register is FPCR.
#ifndef MSE_HOST_FP_ENVIRONMENT_H
#define MSE_HOST_FP_ENVIRONMENT_H

#if defined(__SSE__)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <cstdint>
#endif

namespace mse {

#if defined(__SSE__)

class ScopedFpEnvironment {
 public:
  // MXCSR: exception masks (bits 7 to 12) set, rounding (13, 14), FTZ (15)
  // and DAZ (6) clear. Bits 0 to 5 are the sticky exception flags: state,
  // not control, and left to accumulate as in any float code.
  static const unsigned kDefaultMxcsr = 0x1F80u;
  static const unsigned kFlagBits = 0x3Fu;

  ScopedFpEnvironment() : saved_(_mm_getcsr()) {
    changed_ = (saved_ & ~kFlagBits) != kDefaultMxcsr;
    if (changed_) _mm_setcsr(kDefaultMxcsr);
  }
  // Restores the caller's word whole, its flags as they were included.
  ~ScopedFpEnvironment() {
    if (changed_) _mm_setcsr(saved_);
  }
  ScopedFpEnvironment(const ScopedFpEnvironment&) = delete;
  ScopedFpEnvironment& operator=(const ScopedFpEnvironment&) = delete;

 private:
  unsigned saved_;
  bool changed_;
};

#elif defined(__aarch64__)

class ScopedFpEnvironment {
 public:
  // FPCR all clear: round to nearest (RMode, bits 22, 23), subnormals kept
  // (FZ 24, FZ16 19, FIZ 0), NaNs propagated (DN 25), no alternate
  // handling (AH 1, NEP 2), every trap disabled. FPCR holds no flags (FPSR
  // does), so the caller's word comes back whole.
  ScopedFpEnvironment() : saved_(Read()) {
    if (saved_ != 0) Write(0);
  }
  ~ScopedFpEnvironment() {
    if (saved_ != 0) Write(saved_);
  }
  ScopedFpEnvironment(const ScopedFpEnvironment&) = delete;
  ScopedFpEnvironment& operator=(const ScopedFpEnvironment&) = delete;

 private:
  static uint64_t Read() {
    uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v) : : "memory");
    return v;
  }
  static void Write(uint64_t v) { __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory"); }
  uint64_t saved_;
};

#else

// Without SSE or AArch64 there is no control register of ours to guard.
class ScopedFpEnvironment {
 public:
  ScopedFpEnvironment() {}
};

#endif

}  // namespace mse

#endif
