// The floating-point environment the computing entry points run in: round to
// nearest, subnormals kept (neither flush-to-zero nor denormals-are-zero),
// every exception masked. A host may call with other settings; they are set
// aside on entry and put back on exit, so that results stay bit-exact and the
// host finds its own state as it left it. Only SSE arithmetic is used (also on
// 32-bit x86), so the x87 control word is neither read nor changed. On ARM
// the word is FPCR (AArch64) or FPSCR (32-bit): audio hosts there often set
// flush-to-zero.
#ifndef MSE_HOST_FP_ENVIRONMENT_H
#define MSE_HOST_FP_ENVIRONMENT_H

#if defined(__SSE__)
#include <xmmintrin.h>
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

#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))

class ScopedFpEnvironment {
 public:
  // Rounding (bits 22, 23), flush-to-zero (24), default NaN (25), the trap
  // enables and on 32-bit ARM the vector length and stride all zero. FPSCR
  // also holds the sticky flags (bits 0 to 4, 7) and the comparison flags
  // (28 to 31): state, not control. AArch64 keeps those in FPSR.
#if defined(__aarch64__)
  using Word = unsigned long long;
  static const Word kFlagBits = 0;
  static Word Get() {
    Word w;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(w));
    return w;
  }
  static void Set(Word w) { __asm__ __volatile__("msr fpcr, %0" : : "r"(w)); }
#else
  using Word = unsigned;
  static const Word kFlagBits = 0xF800009Fu;
  static Word Get() {
    Word w;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(w));
    return w;
  }
  static void Set(Word w) { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(w)); }
#endif

  ScopedFpEnvironment() : saved_(Get()) {
    changed_ = (saved_ & ~kFlagBits) != 0;
    if (changed_) Set(saved_ & kFlagBits);
  }
  // Restores the caller's word whole, its flags as they were included.
  ~ScopedFpEnvironment() {
    if (changed_) Set(saved_);
  }
  ScopedFpEnvironment(const ScopedFpEnvironment&) = delete;
  ScopedFpEnvironment& operator=(const ScopedFpEnvironment&) = delete;

 private:
  Word saved_;
  bool changed_;
};

#else

// Without SSE or an ARM FPU there is no control register of ours to guard.
class ScopedFpEnvironment {
 public:
  ScopedFpEnvironment() {}
};

#endif

}  // namespace mse

#endif
