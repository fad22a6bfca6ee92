// The chain's filter cascades as their histories are kept: the one list
// that the state's layout, the equaliser tables, the silence tracker's
// snapshot and the lane table (lane_table.h) take their sizes from.
#ifndef MSE_DSP_CASCADES_H
#define MSE_DSP_CASCADES_H

#include <cstdint>

#include "dsp/biquad.h"

namespace mse {

// The cascades, X(name, sections) each: CASCADE_<name> and its sections, in
// the order their histories lie in the state.
#define MSE_CASCADES(X)   \
  X(MID, 2)               \
  X(SIDE_CROSSOVER, 2)    \
  X(SECOND_CROSSOVER, 2)  \
  X(SIDE_EQ, 2)           \
  X(SECOND_EQ, 2)

#define MSE_CASCADE_ENUM(name, sections) CASCADE_##name,
enum Cascade : int8_t {
  MSE_CASCADES(MSE_CASCADE_ENUM)
  CASCADE_COUNT,
};
#undef MSE_CASCADE_ENUM

#define MSE_CASCADE_SECTIONS(name, sections) sections,
constexpr int32_t kCascadeSections[CASCADE_COUNT] = {MSE_CASCADES(MSE_CASCADE_SECTIONS)};
#undef MSE_CASCADE_SECTIONS

// Where cascade c's history starts among the chain's history floats, one
// cascade after the other; c = CASCADE_COUNT gives them all.
constexpr int32_t CascadeHistoryAt(int32_t c) {
  int32_t at = 0;
  for (int32_t i = 0; i < c; ++i) at += CascadeHistoryFloats(kCascadeSections[i]);
  return at;
}

constexpr int32_t SectionsOf(const int32_t (&sections)[CASCADE_COUNT]) {
  int32_t all = 0;
  for (const int32_t n : sections) all += n;
  return all;
}

constexpr int32_t MostSectionsOf(const int32_t (&sections)[CASCADE_COUNT]) {
  int32_t most = 0;
  for (const int32_t n : sections) most = n > most ? n : most;
  return most;
}

enum : int32_t {
  // Every history float of the chain, the cascades' in their order.
  kChainHistoryFloats = CascadeHistoryAt(CASCADE_COUNT),
  // The chain's sections, and the most that one cascade has.
  kChainSections = SectionsOf(kCascadeSections),
  kMostCascadeSections = MostSectionsOf(kCascadeSections),
};

}  // namespace mse

#endif
