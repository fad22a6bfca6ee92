// The chain's sections run side by side in vector lanes (the schedule:
// lane_schedule.inc, its lanes: lane_table.h): its instruction
// encodings, the choice among them, the lanes' coefficients and the
// dispatch to the encoding an instance chose.
#ifndef MSE_DSP_LANES_H
#define MSE_DSP_LANES_H

#include <cstdint>

#include "dsp/enhancer_state.h"
#include "dsp/frames.h"

// The encodings, the best first, one row each; the build takes from this
// list what it compiles (CMakeLists.txt reads the rows), this header what it
// dispatches to. A row:
//   name       LANES_<name>; its vector primitives lane_vector_<name in
//              lower case>.inc, its schedule's entry point RunLanes<name>
//   processors where it is built: X86 (32- and 64-bit), X86_64, AARCH64
//   registers  its vector registers in 64-bit code (a 32-bit x86 build has
//              eight whatever the encoding)
//   shuffles   whether the host's packed 24-bit conversions take the byte
//              shuffles in VEX encoding (host/packed24_avx.cpp) where the
//              chain runs in it: an x86 encoding that implies AVX
//   flags      what the build compiles its schedule with, never FMA
//   usable     whether this processor and system run it (lanes.cpp)
// A new encoding is its primitives' file and its row: the build compiles
// dsp/lanes_encoding.cpp for it, the binary checks take its object from the
// list the build writes, the tests pin it in turn, and the schedule refuses
// primitives it lacks (lane_schedule.inc: kLanePrimitives). Its usable
// test, if it needs one, goes beside the others in lanes.cpp. Processors
// not named yet take a MSE_LANE_ON_<processors> below and the same name in
// CMakeLists.txt's reading of this list.
//   AVX512  all ten sections in one 512-bit register, a schedule of its own
//           (lane_schedule_zmm.inc) in EVEX encoding, no FMA; blocks
//           shorter than its group of 16 frames run the AVX schedule
//   AVX     the side vector in one 256-bit register, VEX encoding, no FMA
//   SSE2    the side vector in a pair of 128-bit registers
//   NEON    AArch64's, as SSE2's
//   WASM    WebAssembly's SIMD128, as SSE2's; the engine keeps values in the
//           processor's registers, and sixteen measured faster than eight
//           under node on x86-64 (17 cycles a frame against 22)
#define MSE_LANE_ENCODINGS(X)                                                           \
  MSE_LANE_ROW(X, AVX512, X86_64, 32, true, "-mavx512f -mavx512vl", Avx512Usable())     \
  MSE_LANE_ROW(X, AVX, X86, 16, true, "-mavx", AvxUsable())                               \
  MSE_LANE_ROW(X, SSE2, X86, 16, false, "", true)                                         \
  MSE_LANE_ROW(X, NEON, AARCH64, 32, false, "", true)                                     \
  MSE_LANE_ROW(X, WASM, WASM, 16, false, "-msimd128", true)

// A row as the consumers of MSE_LANE_ENCODINGS see it, X(name, registers,
// shuffles, usable), where this build's processor is among its processors.
#define MSE_LANE_ROW(X, name, processors, registers, shuffles, flags, usable) \
  MSE_LANE_ON_##processors(X(name, registers, shuffles, usable))
#define MSE_LANE_KEEP(...) __VA_ARGS__
#define MSE_LANE_DROP(...)
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#define MSE_LANE_ON_X86 MSE_LANE_KEEP
#else
#define MSE_LANE_ON_X86 MSE_LANE_DROP
#endif
#if defined(__x86_64__)
#define MSE_LANE_ON_X86_64 MSE_LANE_KEEP
#else
#define MSE_LANE_ON_X86_64 MSE_LANE_DROP
#endif
#if defined(__aarch64__)
#define MSE_LANE_ON_AARCH64 MSE_LANE_KEEP
#else
#define MSE_LANE_ON_AARCH64 MSE_LANE_DROP
#endif
#if defined(__wasm_simd128__)
#define MSE_LANE_ON_WASM MSE_LANE_KEEP
#else
#define MSE_LANE_ON_WASM MSE_LANE_DROP
#endif

namespace mse {

#define MSE_LANE_ENUM(name, registers, shuffles, usable) LANES_##name,
enum LaneEncoding : int32_t {
  LANES_NONE = 0,  // the straightforward chain
  MSE_LANE_ENCODINGS(MSE_LANE_ENUM)
};
#undef MSE_LANE_ENUM

// The row's vector registers where this build runs it.
constexpr int32_t LaneRegisters([[maybe_unused]] LaneEncoding encoding) {
#if defined(__i386__)
  [[maybe_unused]] constexpr int32_t kMost = 8;
#else
  [[maybe_unused]] constexpr int32_t kMost = 32;
#endif
#define MSE_LANE_REGISTERS(name, registers, shuffles, usable) \
  if (encoding == LANES_##name) return (registers) < kMost ? (registers) : kMost;
  MSE_LANE_ENCODINGS(MSE_LANE_REGISTERS)
#undef MSE_LANE_REGISTERS
  return 0;
}

// Whether the host's packed 24-bit conversions take the byte shuffles for
// an instance whose chain runs in the encoding, and whether any encoding of
// this build does (then host/packed24_avx.cpp is built).
constexpr bool LaneShufflesBytes([[maybe_unused]] int32_t encoding) {
#define MSE_LANE_SHUFFLES(name, registers, shuffles, usable) \
  if (encoding == LANES_##name) return shuffles;
  MSE_LANE_ENCODINGS(MSE_LANE_SHUFFLES)
#undef MSE_LANE_SHUFFLES
  return false;
}
#define MSE_LANE_ANY_SHUFFLES(name, registers, shuffles, usable) || (shuffles)
constexpr bool kLanesShuffleBytes = false MSE_LANE_ENCODINGS(MSE_LANE_ANY_SHUFFLES);
#undef MSE_LANE_ANY_SHUFFLES

// Blocks shorter than this run the straightforward chain: the schedule
// starts its stages over this many steps.
enum : int32_t { kLaneMinFrames = 12 };

// Every encoding of the build, the best first, and its name.
extern const LaneEncoding kLaneEncodings[];
extern const int32_t kLaneEncodingCount;
const char* LaneEncodingName(LaneEncoding encoding);

// The best encoding this processor and operating system run. Asks the
// processor each time (slow under a hypervisor): each instance asks once,
// when it is created (ChooseLaneEncoding), and keeps the answer.
LaneEncoding DetectLaneEncoding();

// Whether this processor and system run the encoding.
bool LaneEncodingAvailable(LaneEncoding encoding);

// The encoding LaneEncodingName calls `name` ("none": LANES_NONE); false if
// none does.
bool LaneEncodingNamed(const char* name, LaneEncoding* encoding);

// The state's laneCoefficients from its crossover, rate and gains.
void DesignLanes(EnhancerState* state);

// Makes the cascade histories current, from the lane copy if that is: what
// the straightforward chain and anything else that reads or writes them
// runs first. Only a change of form costs anything.
void UseCascadeHistories(EnhancerState* state);

// Makes the lane copy current, from the cascade histories if those are:
// what the lane schedule runs first.
void UseLaneHistories(EnhancerState* state);

// The cascade histories, kChainHistoryFloats in their order, from
// whichever copy is current; the state is left as it is.
void ReadHistories(const EnhancerState* state, float* histories);

// n > 0 frames through the straightforward chain one by one, wherever the
// samples lie: RunLanes without an encoding to run. Beside the chain it
// runs, ProcessEnhancerReference, in enhancer.cpp.
void RunFramesStraight(const FrameSource& in, const FrameSink& out, int32_t n,
                       EnhancerState* state);

// The schedule in each encoding (lanes_encoding.cpp).
#define MSE_LANE_ENTRY(name, registers, shuffles, usable) \
  void RunLanes##name(const FrameSource& in, const FrameSink& out, int32_t n, EnhancerState* state);
MSE_LANE_ENCODINGS(MSE_LANE_ENTRY)
#undef MSE_LANE_ENTRY

// n > 0 frames through the chain in the encoding state->lanes names (the
// straightforward chain for any value but an available encoding, and for
// blocks shorter than kLaneMinFrames). The lane schedule takes the
// histories in either form and leaves them in lane form. Inline, so that a
// block reaches the schedule in one call.
inline void RunLanes(const FrameSource& in, const FrameSink& out, int32_t n,
                     EnhancerState* state) {
  if (n >= kLaneMinFrames) {
#define MSE_LANE_CALL(name, registers, shuffles, usable) \
  if (state->lanes == LANES_##name) return RunLanes##name(in, out, n, state);
    MSE_LANE_ENCODINGS(MSE_LANE_CALL)
#undef MSE_LANE_CALL
  }
  RunFramesStraight(in, out, n, state);
}

}  // namespace mse

#endif
