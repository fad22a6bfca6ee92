// Where each of the chain's sections (cascades.h) runs in the fast chain's vector
// lanes: one table, and everything the schedule and the design take from
// it (the lanes of each stage and of its events, the history places, the
// lane coefficients and the hand-over gains).
//
// Two vectors. The side vector, kSideLaneCount lanes, holds the sections
// of the two paths' side signals; the mid vector, kMidLaneCount lanes, the
// mid sections and idle lanes. Each section takes what the section before
// it on its path produced a few steps earlier (its vector's lag), so each
// runs its stage times the lag steps behind the frame's entry, and handing
// a sample on stays off the feedback path.
//
// The schedule hands the outputs on by fixed moves of lanes: in the side
// vector an exchange of its halves, then lanes 0, 1 moved up to 2, 3 as the
// frame's side pair enters 0, 1 (what was in 2, 3 leaves: the paths'
// outputs); in the mid vector lane 1 down to 0 as the frame's mid enters
// lane 1. The static_asserts at the end check that these moves hand every
// section's output to the next section of its path, that the frame enters
// the first sections and that the outputs come from the last: a change of
// the table that the moves do not follow stops the build, and the
// differential tests against ProcessEnhancerReference tell whether the
// rest followed.
//
// Everything here has internal linkage: the header is part of the AVX
// translation unit too, which must define nothing that the rest of the
// library could pick up.
#ifndef MSE_DSP_LANE_TABLE_H
#define MSE_DSP_LANE_TABLE_H

#include <cstdint>

#include "dsp/cascades.h"
#include "dsp/chain.h"
#include "dsp/enhancer_state.h"

namespace mse {
namespace {

// A lane that runs no section.
constexpr Cascade CASCADE_IDLE = CASCADE_COUNT;

struct Lane {
  Cascade cascade;
  int8_t section;  // its place within the cascade, from 0
  int8_t stage;    // position on its path: crossover 1, 2, equaliser 1, 2
  int8_t path;     // 0: first path, 1: the second path (the scaled input copy)
};

constexpr Lane kSideLanes[kSideLaneCount] = {
    {CASCADE_SIDE_CROSSOVER, 0, 0, 0}, {CASCADE_SECOND_CROSSOVER, 0, 0, 1},
    {CASCADE_SIDE_EQ, 0, 2, 0},        {CASCADE_SECOND_EQ, 0, 2, 1},
    {CASCADE_SIDE_CROSSOVER, 1, 1, 0}, {CASCADE_SECOND_CROSSOVER, 1, 1, 1},
    {CASCADE_SIDE_EQ, 1, 3, 0},        {CASCADE_SECOND_EQ, 1, 3, 1},
};

// The limits: the side paths' sections fit the side vector's lanes, the mid
// sections the mid vector's.
static_assert(kChainSections - kCascadeSections[CASCADE_MID] <= kSideLaneCount &&
                  kCascadeSections[CASCADE_MID] <= kMidLaneCount,
              "every section in a lane");
// A further section, the places it takes. Its cascade's count in
// MSE_CASCADES (cascades.h) sizes the state's histories, the silence
// tracker's snapshot, the history copies and the equaliser tables, and the
// straightforward chain (enhancer.cpp) runs it; then
//   chain.cpp    an equaliser section's coefficients in its table (the
//                crossover's sections are designed, all alike);
//   the mid      a third mid section takes an idle lane of kMidLanes, its
//   vector       stage after the others, and kLaneMidStages
//                (enhancer_state.h) one more, and a move of its own in
//                MidHandOver below and the schedule's MidInput, which hand
//                mid section 1 to mid section 2 alone;
//   the side     a side section has no free lane: kSideLaneCount
//   vector       (enhancer_state.h) grows by a half, to kHalfLanes more
//                lanes, and with it the primitives' Wide
//                (lane_vector_*.inc, a third Quad), kSideLanes a row with
//                the later stages moved on, kLaneSideStages one more; the
//                schedule's fixed moves follow the new lanes: SideHandOver
//                below, SideInput's exchange of halves, the recombination's
//                kSideOutputLanes (Combine, CombineLast) and the drain's
//                high half (High, kHalfFrom, which assume two halves).
// The static_asserts here and in the schedule stop the build at each of
// these until it agrees; the chain's model in tests/dsp_enhancer.cpp is
// the tests' own and changes by hand, and the scenario digests change.

// Mid section 2 in lane 0, so that its output is stored as it stands.
constexpr Lane kMidLanes[kMidLaneCount] = {
    {CASCADE_MID, 1, 1, 0},
    {CASCADE_MID, 0, 0, 0},
    {CASCADE_IDLE, 0, -1, 0},
    {CASCADE_IDLE, 0, -1, 0},
};

// ---- Derived ---------------------------------------------------------------

template <int32_t N>
constexpr int32_t StageCount(const Lane (&lanes)[N]) {
  int32_t stages = 0;
  for (const Lane& l : lanes) {
    if (l.stage + 1 > stages) stages = l.stage + 1;
  }
  return stages;
}
constexpr int32_t kSideStages = StageCount(kSideLanes);
constexpr int32_t kMidStages = StageCount(kMidLanes);

// The lanes of a stage, bit i for lane i.
template <int32_t N>
constexpr int StageLanes(const Lane (&lanes)[N], int32_t stage) {
  int bits = 0;
  for (int32_t i = 0; i < N; ++i) {
    if (lanes[i].cascade != CASCADE_IDLE && lanes[i].stage == stage) bits |= 1 << i;
  }
  return bits;
}

// Lane l's four history floats (x1, x2, y1, y2) lie where its section's
// lie in its cascade's (biquad.h), among the chain's history floats from h.
template <class F>
inline F* LaneHistoryIn(F* h, const Lane& l) {
  return h + CascadeHistoryAt(l.cascade) + SectionHistoryAt(l.section);
}
inline float* LaneHistory(EnhancerState* state, const Lane& l) {
  return LaneHistoryIn(state->histories, l);
}

// The section a lane runs, at rate index r.
inline const BiquadCoefficients& LaneSection(const EnhancerState& state, const Lane& l,
                                             int32_t r) {
  switch (l.cascade) {
    case CASCADE_MID:
      return MidEqTable[r][l.section];
    case CASCADE_SIDE_EQ:
      return SideEqTable[r][l.section];
    case CASCADE_SECOND_EQ:
      return SecondSideEqTable[r][l.section];
    default:  // both paths' side highpass
      return state.crossover[r][l.section];
  }
}

// The equaliser's first section takes the crossover's output times the
// side boost and its path's side gain.
constexpr bool TakesSideGain(const Lane& l) {
  return (l.cascade == CASCADE_SIDE_EQ || l.cascade == CASCADE_SECOND_EQ) && l.section == 0;
}

// Stage k of a vector whose lag is `lag` runs on the block's frames from
// step k * lag on, and has finished its last frame before step n + k * lag
// (n the block's frames).
constexpr int32_t StageStart(int32_t stage, int32_t lag) { return stage * lag; }
constexpr int32_t StageEnd(int32_t stage, int32_t lag, int32_t n) { return n + stage * lag; }

// The stage that starts (ends, with n = 0) before step t; -1: none. With
// one lag per vector, at most one does.
template <int32_t N>
constexpr int32_t StageStartingAt(const Lane (&lanes)[N], int32_t lag, int32_t t) {
  for (int32_t s = 1; s < StageCount(lanes); ++s) {
    if (StageStart(s, lag) == t) return s;
  }
  return -1;
}
template <int32_t N>
constexpr int32_t StageEndingAt(const Lane (&lanes)[N], int32_t lag, int32_t t) {
  for (int32_t s = 0; s < StageCount(lanes); ++s) {
    if (StageEnd(s, lag, 0) == t) return s;
  }
  return -1;
}

static_assert(kSideStages == kLaneSideStages && kMidStages == kLaneMidStages,
              "a copy of the histories per stage in LaneHistories");

// ---- What the schedule's moves must match -----------------------------------

// Where the schedule's moves take lane i's output; -1: out of the vector.
constexpr int32_t SideHandOver(int32_t i) {
  const int32_t swapped = i ^ kHalfLanes;  // the exchange of halves
  return swapped < 2 ? swapped + 2 : swapped < kHalfLanes ? -1 : swapped;
}
constexpr int32_t MidHandOver(int32_t i) { return i == 1 ? 0 : -1; }
constexpr int32_t kSideEntryLanes[2] = {0, 1};  // the frame's side pair, by path
constexpr int32_t kMidEntryLane = 1;
constexpr int32_t kSideOutputLanes[2] = {6, 7};  // what the recombination reads, by path
constexpr int32_t kMidOutputLane = 0;

// The lane of the section after lane i's on its path; -1 after the last.
template <int32_t N>
constexpr int32_t Successor(const Lane (&lanes)[N], int32_t i) {
  for (int32_t j = 0; j < N; ++j) {
    if (lanes[j].cascade != CASCADE_IDLE && lanes[j].path == lanes[i].path &&
        lanes[j].stage == lanes[i].stage + 1) {
      return j;
    }
  }
  return -1;
}

template <int32_t N>
constexpr bool HandOversMatch(const Lane (&lanes)[N], int32_t (*handOver)(int32_t)) {
  for (int32_t i = 0; i < N; ++i) {
    if (lanes[i].cascade != CASCADE_IDLE && handOver(i) != Successor(lanes, i)) return false;
  }
  return true;
}

// A path runs its crossover's sections, then its equaliser's: the
// stage is that position.
constexpr bool StagesFollowThePaths() {
  for (const Lane& l : kSideLanes) {
    const bool eq = l.cascade == CASCADE_SIDE_EQ || l.cascade == CASCADE_SECOND_EQ;
    const bool second = l.cascade == CASCADE_SECOND_CROSSOVER || l.cascade == CASCADE_SECOND_EQ;
    if (l.cascade == CASCADE_MID || l.cascade == CASCADE_IDLE) return false;
    const int32_t before = eq ? kCascadeSections[CASCADE_SIDE_CROSSOVER] : 0;
    if (l.stage != before + l.section || l.path != (second ? 1 : 0)) return false;
  }
  for (const Lane& l : kMidLanes) {
    if (l.cascade == CASCADE_IDLE) continue;
    if (l.cascade != CASCADE_MID || l.stage != l.section || l.path != 0) return false;
  }
  return true;
}

// Each of the chain's sections in exactly one lane.
constexpr bool EverySectionOnce() {
  int32_t seen[CASCADE_COUNT][kMostCascadeSections] = {};
  for (const Lane& l : kSideLanes) {
    if (l.section >= kCascadeSections[l.cascade]) return false;
    ++seen[l.cascade][l.section];
  }
  for (const Lane& l : kMidLanes) {
    if (l.cascade == CASCADE_IDLE) continue;
    if (l.section >= kCascadeSections[l.cascade]) return false;
    ++seen[l.cascade][l.section];
  }
  for (int32_t c = 0; c < CASCADE_COUNT; ++c) {
    for (int32_t s = 0; s < kCascadeSections[c]; ++s) {
      if (seen[c][s] != 1) return false;
    }
  }
  return true;
}

template <int32_t N>
constexpr bool IsStage(const Lane (&lanes)[N], int32_t lane, int32_t stage, int32_t path) {
  return lanes[lane].cascade != CASCADE_IDLE && lanes[lane].stage == stage &&
         lanes[lane].path == path;
}

static_assert(EverySectionOnce(), "every section in one lane");
static_assert(StagesFollowThePaths(), "stages in the order of each path");
static_assert(HandOversMatch(kSideLanes, SideHandOver),
              "the side vector's moves hand each section to the next on its path");
static_assert(HandOversMatch(kMidLanes, MidHandOver),
              "the mid vector's move hands mid section 1 to mid section 2");
static_assert(IsStage(kSideLanes, kSideEntryLanes[0], 0, 0) &&
                  IsStage(kSideLanes, kSideEntryLanes[1], 0, 1),
              "the frame's side pair enters the first sections");
static_assert(IsStage(kSideLanes, kSideOutputLanes[0], kSideStages - 1, 0) &&
                  IsStage(kSideLanes, kSideOutputLanes[1], kSideStages - 1, 1),
              "the outputs come from the last sections");
// The hand-over's products touch only the low half.
constexpr bool SideGainsInLowHalf() {
  for (int32_t i = kHalfLanes; i < kSideLaneCount; ++i) {
    if (TakesSideGain(kSideLanes[i])) return false;
  }
  return true;
}
static_assert(SideGainsInLowHalf(), "the side gains apply in the low half");
static_assert(IsStage(kMidLanes, kMidEntryLane, 0, 0) &&
                  IsStage(kMidLanes, kMidOutputLane, kMidStages - 1, 0),
              "the frame's mid enters mid section 1, the output leaves mid section 2");

}  // namespace
}  // namespace mse

#endif
