// Timing harness for the 32-bit Windows build (run under Wine, where the
// code runs natively on the CPU; Debian has no Google Benchmark for this
// toolchain). The same cases as the Google Benchmark binary: the median of
// several timed runs per case, ns per frame, and the fast path's speed-up
// over the straightforward chain measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_cases.h"
#include "dsp/enhancer.h"
#include "dsp/lanes.h"

namespace {

using msebench::ProcessCase;
using msebench::Rig;

// Median ns per frame over `runs` runs of about `frames` frames each.
template <class Body>
double NsPerFrame(Body body, int32_t blockFrames, int64_t frames, int runs) {
  std::vector<double> ns;
  for (int r = 0; r < runs; ++r) {
    const int64_t blocks = frames / blockFrames + 1;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t b = 0; b < blocks; ++b) body();
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() /
                 static_cast<double>(blocks * blockFrames));
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

double Process(ProcessCase c, bool silent) {
  Rig rig(c);
  if (silent) rig.SettleIntoSilence(0.5);
  for (int i = 0; i < 50; ++i) rig.Block();
  return NsPerFrame([&] { rig.Block(); }, c.frames, 2000000, 7);
}

// The chain alone on 480 planar frames, in a given encoding or the
// straightforward chain.
double Chain(bool reference, mse::LaneEncoding encoding) {
  const int32_t n = 480;
  msebench::ChainRig rig(n, encoding);
  return NsPerFrame([&] { rig.Block(reference ? mse::ProcessEnhancerReference
                                              : mse::ProcessEnhancerKernel); },
                    n, 2000000, 7);
}

const char* FormatName(int bits) { return bits == 32 ? "float" : bits == 16 ? "int16" : "int24"; }

}  // namespace

int main() {
  std::printf("%-6s %-11s %6s %12s %12s %8s\n", "format", "layout", "block", "fast ns/fr",
              "ref ns/fr", "ratio");
  double float480 = 0.0;
  for (int bits : {32, 16, 24}) {
    for (bool interleaved : {true, false}) {
      for (int32_t frames : {32, 480, 1024}) {
        const double fast = Process({bits, interleaved, frames, false}, false);
        const double ref = Process({bits, interleaved, frames, true}, false);
        if (bits == 32 && interleaved && frames == 480) float480 = fast;
        std::printf("%-6s %-11s %6d %12.2f %12.2f %8.2f\n", FormatName(bits),
                    interleaved ? "interleaved" : "planar", frames, fast, ref, ref / fast);
      }
    }
  }
  for (bool interleaved : {true, false}) {
    for (int32_t frames : {32, 480, 1024}) {
      const double fast = Process({32, interleaved, frames, false}, true);
      std::printf("silence float %-11s %6d %12.2f ns/frame, %.3f of the float signal at 480\n",
                  interleaved ? "interleaved" : "planar", frames, fast, fast / float480);
    }
  }
  const mse::LaneEncoding chosen = mse::DetectLaneEncoding();
  const double ref = Chain(true, chosen);
  std::printf("chain reference %12.2f ns/frame\n", ref);
  for (mse::LaneEncoding e : {mse::LANES_SSE2, mse::LANES_AVX}) {
    if (!mse::LaneEncodingAvailable(e)) continue;
    const double fast = Chain(false, e);
    std::printf("chain %-9s %12.2f ns/frame, %.2f times faster%s\n",
                e == mse::LANES_AVX ? "avx" : "sse2", fast, ref / fast,
                e == chosen ? " (chosen)" : "");
  }
  return 0;
}
