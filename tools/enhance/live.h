// `enhance live on|set|status|off`: the effect on the desktop's default
// output, as a PipeWire filter process of its own.
#ifndef ENHANCE_LIVE_H
#define ENHANCE_LIVE_H

namespace enhance {

// argv[0] is "live". Throws Failure.
int LiveMain(int argc, char** argv);

}  // namespace enhance

#endif
