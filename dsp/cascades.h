// The chain's filter cascades as their histories are kept: the one
// description that the state's layout, the silence tracker's snapshot and
// the lane table (lane_table.h) take their sizes from.
#ifndef MSE_DSP_CASCADES_H
#define MSE_DSP_CASCADES_H

#include <cstdint>

#include "dsp/biquad.h"

namespace mse {

// The five cascades, in the order their histories lie in EnhancerState.
enum Cascade : int8_t {
  CASCADE_MID,
  CASCADE_SIDE_CROSSOVER,
  CASCADE_SECOND_CROSSOVER,
  CASCADE_SIDE_EQ,
  CASCADE_SECOND_EQ,
  CASCADE_COUNT,
};

enum : int32_t {
  kCascadeSections = 2,  // each cascade's
  kCascadeHistoryFloats = CascadeHistoryFloats(kCascadeSections),
  // Every history float of the chain, the cascades' in their order.
  kChainHistoryFloats = CASCADE_COUNT * kCascadeHistoryFloats,
};

}  // namespace mse

#endif
