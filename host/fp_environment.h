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

// The control word of the unit the library computes on: its default, the
// bits of it that are state, not control (left to accumulate as in any
// float code), and its reading and writing.
#if defined(__SSE__)
// MXCSR: exception masks (bits 7 to 12) set, rounding (13, 14), FTZ (15) and
// DAZ (6) clear; bits 0 to 5 are the sticky exception flags.
struct FpControl {
  using Word = unsigned;
  static const Word kDefault = 0x1F80u;
  static const Word kFlagBits = 0x3Fu;
  static Word Get() { return _mm_getcsr(); }
  static void Set(Word w) { _mm_setcsr(w); }
};
#define MSE_FP_CONTROL 1
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
// FPCR (AArch64) or FPSCR (32-bit ARM): rounding (bits 22, 23), flush-to-zero
// (24), default NaN (25), the trap enables, on AArch64 half-precision
// flush-to-zero (19) and the alternate handling bits (FIZ 0, AH 1, NEP 2),
// on 32-bit ARM the vector length and stride: all zero. FPSCR also holds
// the sticky flags (bits 0 to 4, 7) and the comparison flags (28 to 31);
// AArch64 keeps those in FPSR.
struct FpControl {
#if defined(__aarch64__)
  using Word = unsigned long long;
  static const Word kFlagBits = 0;
#define MSE_FP_CONTROL_READ "mrs %0, fpcr"
#define MSE_FP_CONTROL_WRITE "msr fpcr, %0"
#else
  using Word = unsigned;
  static const Word kFlagBits = 0xF800009Fu;
#define MSE_FP_CONTROL_READ "vmrs %0, fpscr"
#define MSE_FP_CONTROL_WRITE "vmsr fpscr, %0"
#endif
  static const Word kDefault = 0;
  static Word Get() {
    Word w;
    __asm__ __volatile__(MSE_FP_CONTROL_READ : "=r"(w) : : "memory");
    return w;
  }
  static void Set(Word w) { __asm__ __volatile__(MSE_FP_CONTROL_WRITE : : "r"(w) : "memory"); }
};
#define MSE_FP_CONTROL 1
#endif

#if defined(MSE_FP_CONTROL)

class ScopedFpEnvironment {
 public:
  ScopedFpEnvironment() : saved_(FpControl::Get()) {
    changed_ = (saved_ & ~FpControl::kFlagBits) != FpControl::kDefault;
    if (changed_) FpControl::Set(FpControl::kDefault | (saved_ & FpControl::kFlagBits));
  }
  // Restores the caller's word whole, its flags as they were included.
  ~ScopedFpEnvironment() {
    if (changed_) FpControl::Set(saved_);
  }
  ScopedFpEnvironment(const ScopedFpEnvironment&) = delete;
  ScopedFpEnvironment& operator=(const ScopedFpEnvironment&) = delete;

 private:
  FpControl::Word saved_;
  bool changed_;
};

#else

// Without SSE or an ARM FPU there is no control register of ours to guard;
// WebAssembly has one mode (round to nearest, subnormals kept).
class ScopedFpEnvironment {
 public:
  ScopedFpEnvironment() {}
};

#endif

}  // namespace mse

#endif
