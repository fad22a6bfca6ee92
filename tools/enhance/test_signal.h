// A stereo signal whose widening a listener hears: a centred melody with
// room-like side content and percussion alternating left and right.
#ifndef ENHANCE_TEST_SIGNAL_H
#define ENHANCE_TEST_SIGNAL_H

#include <string>

namespace enhance {

// Writes `seconds` of the signal as a 16-bit WAV; throws Failure.
void WriteTestSignal(const std::string& path, double seconds, int rate);

}  // namespace enhance

#endif
