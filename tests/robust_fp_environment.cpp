// The caller's floating-point environment: whatever rounding, flushing and
// exception masks the host has set, every entry point leaves them as they
// were and computes exactly what it computes in the default environment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "msenhancer.h"
#include "tests/support/noise.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#define MSE_TEST_FP_CONTROL 1

namespace {

// The control word is MXCSR; bits 0 to 5 are its sticky flags.
using ControlWord = unsigned;
const ControlWord kDefaultControl = 0x1F80u;
const ControlWord kFlagBits = 0x3Fu;
ControlWord GetControl() { return _mm_getcsr(); }
void SetControl(ControlWord w) { _mm_setcsr(w); }

#if defined(__i386__)
uint16_t X87ControlWord() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
void SetX87ControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }
#endif

// A caller's environment: MXCSR and, on 32-bit x86, the x87 control word.
struct CallerEnvironment {
  const char* name;
  ControlWord control;
  uint16_t x87;  // 0: leave the x87 unit as it is
};

const CallerEnvironment kEnvironments[] = {
    {"default", 0x1F80u, 0},
    {"default, every flag raised", 0x1FBFu, 0},
    {"flush-to-zero", 0x9F80u, 0},
    {"flush-to-zero and denormals-are-zero", 0x9FC0u, 0},
    {"round toward zero", 0x7F80u, 0},
    {"round up", 0x5F80u, 0},
    {"round down, denormals-are-zero", 0x3FC0u, 0},
    {"every exception unmasked", 0x0000u, 0},
    {"unmasked, flush-to-zero, round up", 0xC040u, 0},
    // x87: single precision, round down; then every exception unmasked.
    {"x87 at single precision rounding down", 0x1F80u, 0x047F},
    {"x87 with exceptions unmasked", 0x9FC0u, 0x0340},
};

}  // namespace

#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
#define MSE_TEST_FP_CONTROL 1

namespace {

// The control word is FPCR on AArch64, FPSCR on 32-bit ARM, with the same
// rounding (bits 22, 23), flush-to-zero (24) and default-NaN (25) fields;
// FPSCR also holds the sticky flags (bits 0 to 4, 7) and the comparison
// flags (28 to 31). Trap enables (bits 8 to 12, 15) are optional: a core
// without them keeps them zero, and the test leaves out a word it does not
// hold.
#if defined(__aarch64__)
using ControlWord = uint64_t;
const ControlWord kFlagBits = 0;
#define CONTROL_READ "mrs %0, fpcr"
#define CONTROL_WRITE "msr fpcr, %0"
#else
using ControlWord = uint32_t;
const ControlWord kFlagBits = 0xF800009Fu;
#define CONTROL_READ "vmrs %0, fpscr"
#define CONTROL_WRITE "vmsr fpscr, %0"
#endif
ControlWord GetControl() {
  ControlWord w;
  __asm__ __volatile__(CONTROL_READ : "=r"(w) : : "memory");
  return w;
}
void SetControl(ControlWord w) { __asm__ __volatile__(CONTROL_WRITE : : "r"(w) : "memory"); }
const ControlWord kDefaultControl = 0;

struct CallerEnvironment {
  const char* name;
  ControlWord control;
};

const CallerEnvironment kEnvironments[] = {
    {"default", 0},
#if defined(__arm__)
    {"default, every flag raised", 0x9Fu},
#endif
    {"flush-to-zero", 1u << 24},
    {"default NaN", 1u << 25},
    {"round toward zero", 3u << 22},
    {"round up", 1u << 22},
    {"round down, flush-to-zero", (2u << 22) | (1u << 24)},
    {"flush-to-zero, default NaN, round up", (1u << 24) | (1u << 25) | (1u << 22)},
    {"every trap enabled", 0x9F00u},
};

}  // namespace

#endif

#if defined(MSE_TEST_FP_CONTROL)

namespace {

// Runs each call in the caller's environment, puts the test's own default
// back and checks what the call left behind.
class Caller {
 public:
  explicit Caller(const CallerEnvironment& env) : env_(env) {}

  template <typename Call>
  auto operator()(const char* what, Call call) {
#if defined(__i386__)
    const uint16_t x87Before = X87ControlWord();
    if (env_.x87 != 0) SetX87ControlWord(env_.x87);
    const uint16_t x87Set = X87ControlWord();
#endif
    SetControl(env_.control);
    auto result = call();
    const ControlWord after = GetControl();
    SetControl(kDefaultControl);
#if defined(__i386__)
    const uint16_t x87After = X87ControlWord();
    SetX87ControlWord(x87Before);
    EXPECT_EQ(x87After, x87Set) << what << " under " << env_.name;
#endif
    // In the default environment the sticky flags may gather, as under any
    // float code; every other word must come back whole.
    if ((env_.control & ~kFlagBits) == kDefaultControl) {
      EXPECT_EQ(after & ~kFlagBits, kDefaultControl) << what << " under " << env_.name;
      EXPECT_EQ(after & env_.control, env_.control) << what << " cleared a flag";
    } else {
      EXPECT_EQ(after, env_.control) << what << " under " << env_.name;
    }
    return result;
  }

 private:
  const CallerEnvironment& env_;
};

using msetest::Noise;

// Float input that the environment could change: music-like levels, tiny
// subnormal ones, and NaN and infinities among them.
std::vector<unsigned char> FloatInput(size_t frames, uint32_t seed) {
  std::vector<unsigned char> v(frames * 8);
  for (size_t i = 0; i < frames * 2; ++i) {
    seed = seed * 1664525u + 1013904223u;
    uint32_t bits;
    if (i % 97 == 13) {
      bits = 0x7F800000u | (seed & 0x80000001u);  // +-inf or a signalling NaN
    } else if (i % 5 == 0) {
      bits = seed & 0x807FFFFFu;  // subnormal
    } else {
      float x = static_cast<float>(static_cast<int32_t>(seed) >> 8) * 0x1p-24f;
      std::memcpy(&bits, &x, 4);
    }
    std::memcpy(&v[i * 4], &bits, 4);
  }
  return v;
}

void Append(std::vector<unsigned char>* trace, int32_t v) {
  unsigned char b[4];
  std::memcpy(b, &v, 4);
  trace->insert(trace->end(), b, b + 4);
}

// A session of every entry point in the caller's environment; returns what
// the host saw: results, read-backs and output bytes.
std::vector<unsigned char> Session(const CallerEnvironment& env, uint8_t bits) {
  Caller call(env);
  std::vector<unsigned char> trace;
  const size_t b = bits / 8;
  EXPECT_EQ(call("InitEffect, refused", [] { return InitEffect(20, 2, 1, 48000); }), nullptr);
  EffectInstance* e = call("InitEffect", [&] { return InitEffect(bits, 2, 1, 44100); });
  if (e == nullptr) {
    ADD_FAILURE() << "InitEffect";
    return trace;
  }
  auto set = [&](uint32_t id, int32_t v) {
    Append(&trace, call("SetParam", [&] { return SetParam(e, id, &v); }));
  };
  auto get = [&](uint32_t id) { Append(&trace, call("GetParam", [&] { return GetParam(e, id); })); };
  auto process = [&](size_t frames, uint32_t seed) {
    std::vector<unsigned char> in = b == 4 ? FloatInput(frames, seed) : Noise(frames * 2 * b, seed);
    std::vector<unsigned char> out(in.size(), 0);
    Append(&trace, call("Process", [&] {
             return Process(in.data(), out.data(), e, static_cast<uint16_t>(frames));
           }));
    trace.insert(trace.end(), out.begin(), out.end());
  };
  process(512, 1);
  for (int32_t ms : {251, 253, 502, 2001, 7, 0}) {  // read-backs that hang on rounding
    set(PARAM_FADE_TIME, ms);
    get(PARAM_FADE_TIME);
  }
  set(PARAM_FADE_TIME, 37);
  set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
  process(1000, 2);  // through the bottom of the fade into bypass
  get(PARAM_BYPASS);
  process(800, 3);  // bypassed, rising
  set(PARAM_FADE_TIME, 0);
  set(PARAM_BYPASS, BYPASS_WITH_FADE);  // an infinite rate
  process(64, 4);
  for (int32_t s : {1, 33, 72, 150, 100000}) {
    set(PARAM_STRENGTH, s);
    process(200, 5 + s);
  }
  set(PARAM_STRENGTH, 72);
  set(PARAM_PRESET, 0);
  process(300, 6);
  set(PARAM_PRESET, 4);
  Append(&trace, call("SetParam refresh", [&] { return SetParam(e, PARAM_REFRESH, nullptr); }));
  process(300, 7);
  Append(&trace, call("ReinitEffect", [&] { return ReinitEffect(e, bits, 2, 1, 32000); }));
  process(1500, 8);
  Append(&trace, call("ReinitEffect, odd rate", [&] { return ReinitEffect(e, bits, 2, 1, 4294967295u); }));
  process(100, 9);
  Append(&trace, call("ReinitEffect, refused", [&] { return ReinitEffect(e, 12, 2, 1, 48000); }));
  get(PARAM_STRENGTH);
  get(PARAM_PRESET);
  EXPECT_EQ(call("Deallocate", [&] { return Deallocate(e); }), RESULT_OK);
  return trace;
}

// Whether the control register keeps the word: emulators such as valgrind
// keep MXCSR at its default whatever is loaded, and ARM processors may
// implement no trap enables.
bool Holds(ControlWord w) {
  SetControl(w);
  const bool kept = GetControl() == w;
  SetControl(kDefaultControl);
  return kept;
}

TEST(CallerFpEnvironment, EveryEntryPointLeavesItAndComputesAsInTheDefault) {
  if (!Holds(kEnvironments[2].control)) GTEST_SKIP() << "the control word does not hold a caller's setting here";
  for (uint8_t bits : {32, 16, 24}) {
    const std::vector<unsigned char> reference = Session(kEnvironments[0], bits);
    ASSERT_FALSE(reference.empty());
    for (const CallerEnvironment& env : kEnvironments) {
#if defined(__SSE__) && !defined(__i386__)
      if (env.x87 != 0) continue;
#endif
      if (!Holds(env.control)) continue;
      EXPECT_TRUE(Session(env, bits) == reference) << env.name << ", " << int(bits) << "-bit";
    }
  }
}

}  // namespace

#endif  // MSE_TEST_FP_CONTROL
