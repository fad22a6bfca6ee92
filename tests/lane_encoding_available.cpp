// Whether this processor and system run the lane encoding named by the
// argument: exit 0 if they do, 77 (a skipped test) naming it if they do
// not, 2 for a name that is no encoding of this build.
#include <cstdio>

#include "dsp/lanes.h"

int main(int argc, char** argv) {
  mse::LaneEncoding encoding;
  if (argc != 2 || !mse::LaneEncodingNamed(argv[1], &encoding)) {
    std::fprintf(stderr, "usage: %s ENCODING (an encoding of this build, or none)\n", argv[0]);
    return 2;
  }
  if (!mse::LaneEncodingAvailable(encoding)) {
    std::printf("skipped: this processor or system does not run the %s encoding\n", argv[1]);
    return 77;
  }
  return 0;
}
