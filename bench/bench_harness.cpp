// Timing harness where Debian has no Google Benchmark: the 32-bit Windows
// build (run under Wine, where the code runs natively on the CPU) and the
// WebAssembly build (under node); natively too, beside them. The same cases
// as the Google Benchmark binary, per frame: each contender timed in turn,
// round after round, and the median of the rounds taken, so that the
// neighbours of a shared machine weigh on both alike; the ratios are those
// of the medians.
//
//   mse_bench_harness [--lanes NAME] [--clock GHZ]
//
// --lanes runs Process and the chain in that encoding (SSE2, say) in place
// of the one an instance chooses. Times are in cycles per frame, the clock
// measured at the start on x86 or given by --clock (the native harness's
// figure, on the same machine); without either, in ns per frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/bench_cases.h"
#include "dsp/enhancer.h"
#include "dsp/lanes.h"

namespace {

using msebench::ProcessCase;
using msebench::Rig;

double gClockGHz = 1.0;
mse::LaneEncoding gPinned = mse::LANES_NONE;  // none: the instance's choice

// Median cycles per frame of each body over `rounds` rounds, the bodies
// interleaved, each round about `frames` frames of blocks of blockFrames.
std::vector<double> CyclesPerFrame(const std::vector<std::function<void()>>& bodies,
                                   int32_t blockFrames, int64_t frames, int rounds) {
  std::vector<std::vector<double>> cycles(bodies.size());
  const int64_t blocks = frames / blockFrames + 1;
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < bodies.size(); ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int64_t b = 0; b < blocks; ++b) bodies[k]();
      const auto t1 = std::chrono::steady_clock::now();
      cycles[k].push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() * gClockGHz /
                          static_cast<double>(blocks * blockFrames));
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& c : cycles) {
    std::sort(c.begin(), c.end());
    medians.push_back(c[c.size() / 2]);
  }
  return medians;
}

const char* FormatName(int bits) { return bits == 32 ? "float" : bits == 16 ? "int16" : "int24"; }

const int kRounds = 15;
const int64_t kFramesPerRound = 400000;

// Process with the fast chain against the same path around the
// straightforward one.
void ProcessRow(int bits, bool interleaved, int32_t frames) {
  Rig fast({bits, interleaved, frames, false}), ref({bits, interleaved, frames, true});
  if (gPinned != mse::LANES_NONE) fast.Pin(gPinned);
  for (int i = 0; i < 50; ++i) fast.Block(), ref.Block();
  const std::vector<double> c = CyclesPerFrame({[&] { fast.Block(); }, [&] { ref.Block(); }},
                                               frames, kFramesPerRound, kRounds);
  std::printf("%-6s %-11s %6d %10.1f %10.1f %7.2f\n", FormatName(bits),
              interleaved ? "interleaved" : "planar", frames, c[0], c[1], c[1] / c[0]);
}

// The encoding of that name among those this machine runs.
bool FindEncoding(const char* name, mse::LaneEncoding* encoding) {
  for (int32_t i = 0; i < mse::kLaneEncodingCount; ++i) {
    const mse::LaneEncoding e = mse::kLaneEncodings[i];
    if (std::strcmp(mse::LaneEncodingName(e), name) == 0 && mse::LaneEncodingAvailable(e)) {
      *encoding = e;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool clockGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lanes") == 0 && i + 1 < argc && FindEncoding(argv[i + 1], &gPinned)) {
      ++i;
    } else if (std::strcmp(argv[i], "--clock") == 0 && i + 1 < argc &&
               std::atof(argv[i + 1]) > 0.0) {
      gClockGHz = std::atof(argv[++i]);
      clockGiven = true;
    } else {
      std::fprintf(stderr, "usage: %s [--lanes ENCODING this machine runs] [--clock GHZ > 0]\n",
                   argv[0]);
      return 2;
    }
  }
#if defined(__i386__) || defined(__x86_64__)
  if (!clockGiven) {
    gClockGHz = msebench::MeasureClockGHz();
    clockGiven = true;
    std::printf("core clock %.3f GHz (dependent additions); ", gClockGHz);
  }
#endif
  if (clockGiven) {
    std::printf("cycles per frame at %.3f GHz", gClockGHz);
  } else {
    std::printf("ns per frame");
  }
  std::printf(", medians of %d interleaved rounds; fast chain in %s\n\n", kRounds,
              gPinned != mse::LANES_NONE ? mse::LaneEncodingName(gPinned)
                                         : "the encoding an instance chooses");
  std::printf("%-6s %-11s %6s %10s %10s %7s\n", "format", "layout", "block", "fast", "reference",
              "ratio");
  for (int32_t frames : msebench::kBlockFrames) ProcessRow(32, true, frames);
  for (int bits : {32, 16, 24}) {
    for (bool interleaved : {true, false}) {
      if (bits == 32 && interleaved) continue;
      for (int32_t frames : {64, 480, 1024}) ProcessRow(bits, interleaved, frames);
    }
  }

  // Settled silence from half a second after a second of signal, against
  // the same format's signal.
  std::printf("\n%-6s %-11s %6s %10s %10s %7s\n", "silence", "layout", "block", "silence",
              "signal", "share");
  for (int bits : {32, 16, 24}) {
    for (bool interleaved : {true, false}) {
      const int32_t frames = 480;
      Rig silent({bits, interleaved, frames, false}), signal({bits, interleaved, frames, false});
      if (gPinned != mse::LANES_NONE) silent.Pin(gPinned), signal.Pin(gPinned);
      silent.SettleIntoSilence(0.5);
      for (int i = 0; i < 50; ++i) signal.Block();
      const std::vector<double> c = CyclesPerFrame(
          {[&] { silent.Block(); }, [&] { signal.Block(); }}, frames, kFramesPerRound, kRounds);
      std::printf("%-6s %-11s %6d %10.2f %10.1f %7.3f\n", FormatName(bits),
                  interleaved ? "interleaved" : "planar", frames, c[0], c[1], c[0] / c[1]);
    }
  }

  // The chain alone on planar frames in each encoding this machine runs,
  // against the straightforward chain.
  const mse::LaneEncoding chosen = mse::DetectLaneEncoding();
  std::printf("\n%-9s %6s %10s %10s %7s\n", "chain", "block", "lanes", "reference", "ratio");
  for (int32_t i = 0; i < mse::kLaneEncodingCount; ++i) {
    const mse::LaneEncoding e = mse::kLaneEncodings[i];
    if (!mse::LaneEncodingAvailable(e) || (gPinned != mse::LANES_NONE && e != gPinned)) continue;
    for (int32_t n : {64, 480, 1024}) {
      msebench::ChainRig lanes(n, e), ref(n, e);
      const std::vector<double> c =
          CyclesPerFrame({[&] { lanes.Block(mse::ProcessEnhancerKernel); },
                          [&] { ref.Block(mse::ProcessEnhancerReference); }},
                         n, kFramesPerRound, kRounds);
      std::printf("%-4s%-5s %6d %10.1f %10.1f %7.2f\n", mse::LaneEncodingName(e),
                  e == chosen ? " (*)" : "", n, c[0], c[1], c[1] / c[0]);
    }
  }
  std::printf("(*) the encoding an instance chooses here\n");
  return 0;
}
