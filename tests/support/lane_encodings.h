// The lane encodings of the build that this processor and system run, the
// best first; each one it does not run is named on stderr, once per
// program, as skipped.
#ifndef MSE_TESTS_SUPPORT_LANE_ENCODINGS_H
#define MSE_TESTS_SUPPORT_LANE_ENCODINGS_H

#include <cstdio>
#include <vector>

#include "dsp/lanes.h"

namespace msetest {

inline std::vector<mse::LaneEncoding> AvailableLaneEncodings() {
  static bool named = false;
  std::vector<mse::LaneEncoding> v;
  for (int32_t i = 0; i < mse::kLaneEncodingCount; ++i) {
    const mse::LaneEncoding e = mse::kLaneEncodings[i];
    if (mse::LaneEncodingAvailable(e)) {
      v.push_back(e);
    } else if (!named) {
      std::fprintf(stderr, "skipped: the %s encoding, which this processor or system does not run\n",
                   mse::LaneEncodingName(e));
    }
  }
  named = true;
  return v;
}

}  // namespace msetest

#endif
