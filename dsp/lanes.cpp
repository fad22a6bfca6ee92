// The lane schedule's encodings: which one this processor runs, the lanes'
// coefficients, and the dispatch to the encoding an instance chose.
#include "dsp/lanes.h"

#include "dsp/chain.h"
#include "dsp/enhancer_state.h"
#include "dsp/lane_table.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace mse {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// The state the operating system saves on a switch (XCR0), where the
// processor lets it be read (OSXSAVE); 0 where it does not.
unsigned SavedState() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  const unsigned kOsxsave = 1u << 27;
  if ((ecx & kOsxsave) == 0) return 0;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}

// AVX needs the processor's support and the operating system's (it saves
// the SSE and upper ymm state on a switch: XCR0 bits 1 and 2).
[[maybe_unused]] bool AvxUsable() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned kAvx = 1u << 28;
  return (ecx & kAvx) != 0 && (SavedState() & 6u) == 6u;
}

// AVX-512 F and VL in the processor (leaf 7: EBX bits 16 and 31), and the
// operating system saving the opmask registers and the zmm state as well
// (XCR0 bits 5, 6 and 7).
[[maybe_unused]] bool Avx512Usable() {
  unsigned eax, ebx, ecx, edx;
  if (!AvxUsable() || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned kFeatures = (1u << 16) | (1u << 31);
  return (ebx & kFeatures) == kFeatures && (SavedState() & 0xE6u) == 0xE6u;
}
#endif

// Each lane's four history floats (x1, x2, y1, y2), from the copy of its
// stage, to where `place` puts those of its section. A section 1's inputs
// are its section 0's outputs, which both lanes hold alike.
template <int32_t N, int32_t S, class Place>
void LanesToCascades(const Lane (&lanes)[N], const float (&stages)[S][4][N], Place place) {
  for (int32_t i = 0; i < N; ++i) {
    if (lanes[i].cascade == CASCADE_IDLE) continue;
    float* at = place(lanes[i]);
    for (int32_t k = 0; k < 4; ++k) at[k] = stages[lanes[i].stage][k][i];
  }
}

// And back, into every stage's copy; idle lanes zero.
template <int32_t N, int32_t S>
void CascadesToLanes(const Lane (&lanes)[N], EnhancerState* state, float (&stages)[S][4][N]) {
  for (int32_t i = 0; i < N; ++i) {
    const float* from = lanes[i].cascade == CASCADE_IDLE ? nullptr : LaneHistory(state, lanes[i]);
    for (int32_t s = 0; s < S; ++s) {
      for (int32_t k = 0; k < 4; ++k) stages[s][k][i] = from != nullptr ? from[k] : 0.0f;
    }
  }
}

}  // namespace

#define MSE_LANE_LIST(name, registers, shuffles, usable) LANES_##name,
const LaneEncoding kLaneEncodings[] = {MSE_LANE_ENCODINGS(MSE_LANE_LIST) LANES_NONE};
#undef MSE_LANE_LIST
const int32_t kLaneEncodingCount = sizeof kLaneEncodings / sizeof kLaneEncodings[0] - 1;

const char* LaneEncodingName([[maybe_unused]] LaneEncoding encoding) {
#define MSE_LANE_NAME(name, registers, shuffles, usable) \
  if (encoding == LANES_##name) return #name;
  MSE_LANE_ENCODINGS(MSE_LANE_NAME)
#undef MSE_LANE_NAME
  return "none";
}

LaneEncoding DetectLaneEncoding() {
#define MSE_LANE_DETECT(name, registers, shuffles, usable) \
  if (usable) return LANES_##name;
  MSE_LANE_ENCODINGS(MSE_LANE_DETECT)
#undef MSE_LANE_DETECT
  return LANES_NONE;
}

bool LaneEncodingAvailable(LaneEncoding encoding) {
#define MSE_LANE_AVAILABLE(name, registers, shuffles, usable) \
  if (encoding == LANES_##name) return usable;
  MSE_LANE_ENCODINGS(MSE_LANE_AVAILABLE)
#undef MSE_LANE_AVAILABLE
  return encoding == LANES_NONE;
}

bool LaneEncodingNamed(const char* name, LaneEncoding* encoding) {
  for (int32_t i = 0; i <= kLaneEncodingCount; ++i) {
    const char* a = LaneEncodingName(kLaneEncodings[i]);
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == *b) {
      *encoding = kLaneEncodings[i];
      return true;
    }
  }
  return false;
}

// Each lane's section as lane_table.h places it; idle lanes get zeros,
// which keep them off everything that is read. The hand-over factors of
// the high half are 1, which lane_table.h asserts.
void DesignLanes(EnhancerState* state) {
  const int32_t r = RateIndex(state->sampleRate);
  LaneCoefficients& c = state->laneCoefficients;
  for (int32_t i = 0; i < kSideLaneCount; ++i) {
    const BiquadCoefficients& s = LaneSection(*state, kSideLanes[i], r);
    c.side[0][i] = s.b0;
    c.side[1][i] = s.b1;
    c.side[2][i] = s.b2;
    c.side[3][i] = s.negA1;
    c.side[4][i] = s.negA2;
  }
  for (int32_t i = 0; i < kMidLaneCount; ++i) {
    const bool idle = kMidLanes[i].cascade == CASCADE_IDLE;
    const BiquadCoefficients* s = idle ? nullptr : &LaneSection(*state, kMidLanes[i], r);
    c.mid[0][i] = idle ? 0.0f : s->b1;
    c.mid[1][i] = idle ? 0.0f : s->b2;
    c.mid[2][i] = idle ? 0.0f : s->negA1;
    c.mid[3][i] = idle ? 0.0f : s->negA2;
  }
  for (int32_t i = 0; i < kHalfLanes; ++i) {
    const Lane& l = kSideLanes[i];
    c.handOverBoost[i] = TakesSideGain(l) ? kSideBoost : 1.0f;
    c.handOverGain[i] =
        !TakesSideGain(l) ? 1.0f : l.path == 0 ? state->gains.side : state->gains.secondSide;
  }
  static_assert(kSideLaneCount + kMidLaneCount <= kJoinedLanes, "both vectors in one row");
  for (int32_t i = 0; i < kJoinedLanes; ++i) {
    const int32_t m = i - kSideLaneCount;
    const bool side = i < kSideLaneCount, mid = !side && m < kMidLaneCount;
    for (int32_t k = 0; k < 5; ++k) {
      c.joined[k][i] = side ? c.side[k][i]
                       : !mid ? 0.0f
                       : k > 0 ? c.mid[k - 1][m]
                               : (kMidLanes[m].cascade == CASCADE_IDLE ? 0.0f : 1.0f);
    }
    c.joinedBoost[i] = i < kHalfLanes ? c.handOverBoost[i] : 1.0f;
    c.joinedGain[i] = i < kHalfLanes ? c.handOverGain[i] : 1.0f;
  }
}

void UseCascadeHistories(EnhancerState* state) {
  if (state->historyForm == HISTORIES_IN_CASCADES) return;
  const auto place = [state](const Lane& l) { return LaneHistory(state, l); };
  LanesToCascades(kSideLanes, state->laneHistories.side, place);
  LanesToCascades(kMidLanes, state->laneHistories.mid, place);
  state->historyForm = HISTORIES_IN_CASCADES;
}

void UseLaneHistories(EnhancerState* state) {
  if (state->historyForm == HISTORIES_IN_LANES) return;
  CascadesToLanes(kSideLanes, state, state->laneHistories.side);
  CascadesToLanes(kMidLanes, state, state->laneHistories.mid);
  state->historyForm = HISTORIES_IN_LANES;
}

void ReadHistories(const EnhancerState* state, float* histories) {
  // In the state's layout.
  if (state->historyForm == HISTORIES_IN_CASCADES) {
    CopyFloats(histories, state->histories, kChainHistoryFloats);
    return;
  }
  const auto place = [histories](const Lane& l) { return LaneHistoryIn(histories, l); };
  LanesToCascades(kSideLanes, state->laneHistories.side, place);
  LanesToCascades(kMidLanes, state->laneHistories.mid, place);
}

}  // namespace mse
