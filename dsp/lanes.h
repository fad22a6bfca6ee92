// The chain's ten sections run side by side in vector lanes (the schedule:
// lane_schedule.inc, its lanes: lane_table.h): its instruction
// encodings, the choice among them, the lanes' coefficients and the
// dispatch to the encoding an instance chose.
#ifndef MSE_DSP_LANES_H
#define MSE_DSP_LANES_H

#include <cstdint>

#include "dsp/frames.h"

// The encodings this build carries, the best first, one line each: its
// name, its entry point (lanes_<name>.cpp, over lane_vector_<name>.inc) and
// whether this processor and system run it (lanes.cpp). Decided here, not
// by the build, so that every file that includes the inline dispatch
// (enhancer.h), the host's and the tests' too, sees the same list.
//   AVX   the eight side lanes in one 256-bit register, VEX encoding, no FMA
//   SSE2  the eight side lanes in a pair of 128-bit registers
//   NEON  AArch64's, as SSE2's
//   WASM  WebAssembly's SIMD128, as SSE2's
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#define MSE_LANES_AVX 1  // the host's packed 24-bit conversions follow it
#define MSE_LANE_ENCODINGS(X) \
  X(AVX, RunLanesAvx, AvxUsable()) \
  X(SSE2, RunLanesSse2, true)
#elif defined(__aarch64__)
#define MSE_LANE_ENCODINGS(X) X(NEON, RunLanesNeon, true)
#elif defined(__wasm_simd128__)
#define MSE_LANE_ENCODINGS(X) X(WASM, RunLanesWasm, true)
#else
#define MSE_LANE_ENCODINGS(X)
#endif

namespace mse {

struct EnhancerState;

#define MSE_LANE_ENUM(name, entry, usable) LANES_##name,
enum LaneEncoding : int32_t {
  LANES_NONE = 0,  // the straightforward chain
  MSE_LANE_ENCODINGS(MSE_LANE_ENUM)
};
#undef MSE_LANE_ENUM

// The sections' coefficients in lane order: the side sections' (b0, b1,
// b2, negA1, negA2) and the mid sections' (b1, b2, negA1, negA2: their b0
// is 1), as lane_table.h places them; and the factors of the hand-over into
// lanes 0 to 3 of the side vector, the side boost and then the path's side
// gain where the equalisers take the crossover's output, 1 elsewhere.
struct LaneCoefficients {
  float side[5][8];
  float mid[4][4];
  float handOverBoost[4];
  float handOverGain[4];
};

// The histories as the fast chain keeps them from block to block, each
// lane's inputs x1, x2 and outputs y1, y2 by role in lane order, as
// lane_table.h places them: one copy of both vectors per stage, stored as
// that stage finished the block (its own lanes; the others hold defined
// values that nothing reads), so that the next block's start of a stage
// waits only for the end of that stage. A copy of the five cascade
// histories in EnhancerState; which of the two is current is the state's
// historyForm.
enum : int32_t { kLaneSideStages = 4, kLaneMidStages = 2 };
struct LaneHistories {
  float side[kLaneSideStages][4][8];  // x1, x2, y1, y2
  float mid[kLaneMidStages][4][4];
};

enum HistoryForm : int32_t {
  HISTORIES_IN_CASCADES = 0,  // the five cascade histories
  HISTORIES_IN_LANES,         // laneHistories, as the fast chain left them
};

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

// The state's laneCoefficients from its crossover, rate and gains.
void DesignLanes(EnhancerState* state);

// Makes the cascade histories current, from the lane copy if that is: what
// the straightforward chain and anything else that reads or writes them
// runs first. Only a change of form costs anything.
void UseCascadeHistories(EnhancerState* state);

// Makes the lane copy current, from the cascade histories if those are:
// what the lane schedule runs first.
void UseLaneHistories(EnhancerState* state);

// The five cascade histories, 30 floats in their order, from whichever copy
// is current; the state is left as it is.
void ReadHistories(const EnhancerState* state, float* histories);

// n > 0 frames through the chain in the encoding state->lanes names (the
// straightforward chain for any value but an available encoding, and for
// blocks shorter than kLaneMinFrames). The lane schedule takes the
// histories in either form and leaves them in lane form. Inline, so that a
// block reaches the schedule in one call: defined in enhancer.h, after the
// state whose encoding it reads.
inline void RunLanes(const FrameSource& in, const FrameSink& out, int32_t n,
                     EnhancerState* state);

// n > 0 frames through the straightforward chain one by one, wherever the
// samples lie: RunLanes without an encoding to run.
void RunFramesStraight(const FrameSource& in, const FrameSink& out, int32_t n,
                       EnhancerState* state);

// The schedule in each encoding.
#define MSE_LANE_ENTRY(name, entry, usable) \
  void entry(const FrameSource& in, const FrameSink& out, int32_t n, EnhancerState* state);
MSE_LANE_ENCODINGS(MSE_LANE_ENTRY)
#undef MSE_LANE_ENTRY

}  // namespace mse

#endif
