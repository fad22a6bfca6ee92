// `enhance live meter`: the effect's output as it plays, measured over the
// last seconds and shown in place: its level, and the stereo image (the
// correlation of left and right, the side's energy against the mid's)
// after the effect and before it.
#ifndef ENHANCE_LIVE_METER_H
#define ENHANCE_LIVE_METER_H

namespace enhance {

// Measures over the last `window` seconds, shown four times a second (once
// a second when the output is no terminal), for `seconds` (0: until SIGINT
// or SIGTERM). Throws Failure when the effect is not on.
int LiveMeter(double seconds, double window);

}  // namespace enhance

#endif
