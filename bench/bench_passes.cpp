// Google Benchmark: the `enhance` tool's own passes over a block, in ns and
// cycles per stereo frame, to set beside Process's: a 16-bit file's block
// into the library with a trim (a plain render's conversion), the library's
// block back, the levels of what the effect gave, the meters' frames of
// IN's pair and OUT's, and the image meter on one pair and on two.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_cases.h"
#include "tools/enhance/loudness.h"
#include "tools/enhance/samples.h"

namespace {

using enhance::Clips;
using enhance::FileKind;
using enhance::FileLane;
using enhance::LibFormat;
using enhance::LibLane;

double gClockGHz = 0.0;
constexpr std::size_t kFrames = 1024;  // the tool's block

void PerFrame(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  state.counters["cycles_per_frame"] =
      benchmark::Counter(static_cast<double>(frames) / (gClockGHz * 1e9),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Music-like 16-bit stereo words, left-justified as libsndfile gives them.
std::vector<std::int32_t> Words(std::size_t frames) {
  std::vector<std::int32_t> w(2 * frames);
  for (std::size_t j = 0; j < w.size(); ++j)
    w[j] = static_cast<std::int32_t>(20000.0 * std::sin(0.013 * static_cast<double>(j))) * 65536;
  return w;
}

void BM_ToLibraryTrimmed(benchmark::State& state) {
  std::vector<std::int32_t> in = Words(kFrames);
  std::vector<unsigned char> lib(2 * kFrames * 2);
  Clips clips;
  const double gain = std::pow(10.0, -10.0 / 20.0);
  int64_t frames = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(enhance::ToLibrary({FileKind{16}, in.data(), nullptr, 1},
                                                {LibFormat::S16, lib.data(), 1}, 2 * kFrames, clips, gain));
    benchmark::ClobberMemory();
    frames += kFrames;
  }
  PerFrame(state, frames);
}

void BM_FromLibrary(benchmark::State& state) {
  std::vector<unsigned char> lib(2 * kFrames * 2, 0x35);
  std::vector<std::int32_t> out(2 * kFrames);
  Clips clips;
  int64_t frames = 0;
  for (auto _ : state) {
    enhance::FromLibrary({LibFormat::S16, lib.data(), 1}, {FileKind{16}, out.data(), nullptr, 1}, 2 * kFrames, clips);
    benchmark::ClobberMemory();
    frames += kFrames;
  }
  PerFrame(state, frames);
}

void BM_Levels(benchmark::State& state) {
  std::vector<unsigned char> lib(2 * kFrames * 2, 0x35);
  int64_t frames = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(enhance::Levels({LibFormat::S16, lib.data(), 1}, 2 * kFrames));
    frames += kFrames;
  }
  PerFrame(state, frames);
}

void BM_PairsToFloats(benchmark::State& state) {
  std::vector<std::int32_t> in = Words(kFrames), out = Words(kFrames);
  std::vector<float> floats(4 * kFrames);
  int64_t frames = 0;
  for (auto _ : state) {
    enhance::PairsToFloats({FileKind{16}, in.data(), nullptr, 1}, {FileKind{16}, out.data(), nullptr, 1}, kFrames,
                           floats.data());
    benchmark::ClobberMemory();
    frames += kFrames;
  }
  PerFrame(state, frames);
}

// Frames per item: one stereo frame of each pair.
void BM_ImageMeter(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  const std::vector<std::int32_t> words = Words(kFrames * static_cast<std::size_t>(pairs));
  std::vector<float> frames(words.size());
  for (std::size_t j = 0; j < words.size(); ++j) frames[j] = static_cast<float>(words[j] * 0x1p-31);
  enhance::ImageMeter meter(44100, pairs);
  int64_t done = 0;
  for (auto _ : state) {
    meter.Add(frames.data(), kFrames);
    done += kFrames;
  }
  benchmark::DoNotOptimize(meter.Result());
  PerFrame(state, done);
}

}  // namespace

BENCHMARK(BM_ToLibraryTrimmed);
BENCHMARK(BM_FromLibrary);
BENCHMARK(BM_Levels);
BENCHMARK(BM_PairsToFloats);
BENCHMARK(BM_ImageMeter)->Arg(1)->Arg(2);

int main(int argc, char** argv) {
  gClockGHz = msebench::MeasureClockGHz();
  std::printf("core clock %.3f GHz (dependent additions)\n", gClockGHz);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
