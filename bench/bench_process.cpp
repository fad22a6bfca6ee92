// Google Benchmark: ns per frame and frames per second. The fast chain and
// the straightforward one run in the same binary, so their ratio is what
// counts; absolute figures depend on the machine.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "bench/bench_cases.h"
#include "dsp/enhancer.h"
#include "dsp/lanes.h"

namespace {

using msebench::ProcessCase;
using msebench::Rig;

// The core clock, measured once at the start.
double gClockGHz = 0.0;

void PerFrame(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  state.counters["time_per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cycles_per_frame"] =
      benchmark::Counter(static_cast<double>(frames) / (gClockGHz * 1e9),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Process(benchmark::State& state, ProcessCase c) {
  c.frames = static_cast<int32_t>(state.range(0));
  Rig rig(c);
  for (int i = 0; i < 20; ++i) rig.Block();
  int64_t frames = 0;
  for (auto _ : state) {
    rig.Block();
    benchmark::DoNotOptimize(rig.output());
    frames += c.frames;
  }
  PerFrame(state, frames);
}

// Digital silence from half a second after a second of signal on.
void BM_ProcessSilence(benchmark::State& state, ProcessCase c) {
  c.frames = static_cast<int32_t>(state.range(0));
  Rig rig(c);
  rig.SettleIntoSilence(0.5);
  int64_t frames = 0;
  for (auto _ : state) {
    rig.Block();
    benchmark::DoNotOptimize(rig.output());
    frames += c.frames;
  }
  state.counters["replaying"] =
      rig.instance()->enhancer.silence.mode == mse::SILENCE_REPLAYING ? 1 : 0;
  PerFrame(state, frames);
}

// The chain alone on planar floats: fast, without the silence tracker (in
// the encoding the library chose, or in a given one), and straightforward.
template <mse::EnhancerRun kRun>
void BM_Chain(benchmark::State& state, mse::LaneEncoding encoding) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  msebench::ChainRig rig(n, encoding);
  int64_t frames = 0;
  for (auto _ : state) {
    rig.Block(kRun);
    benchmark::DoNotOptimize(rig.output());
    frames += n;
  }
  PerFrame(state, frames);
}

// A preset change: the parameters copied and the crossover designed anew.
void BM_ConfigureEnhancer(benchmark::State& state) {
  mse::EnhancerState s;
  int preset = 0;
  for (auto _ : state) {
    const mse::EnhancerParams p = mse::PresetParams(preset);
    mse::ConfigureEnhancer(&p, 48000.0f, &s);
    benchmark::DoNotOptimize(&s);
    preset = (preset + 1) % 5;
  }
}

const char* FormatName(int bits) { return bits == 32 ? "float" : bits == 16 ? "int16" : "int24"; }

void Register() {
  // Every block length for float interleaved (the per-frame table), three
  // for the other formats and layouts.
  for (int bits : {32, 16, 24}) {
    for (bool interleaved : {true, false}) {
      for (bool reference : {false, true}) {
        std::string name = std::string("Process/") + FormatName(bits) +
                           (interleaved ? "/interleaved" : "/planar") +
                           (reference ? "/reference" : "/fast");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_Process,
                                               ProcessCase{bits, interleaved, 0, reference});
        if (bits == 32 && interleaved) {
          for (int32_t n : msebench::kBlockFrames) b->Arg(n);
        } else {
          b->Arg(64)->Arg(480)->Arg(1024);
        }
      }
    }
  }
  for (int bits : {32, 16, 24}) {
    for (bool interleaved : {true, false}) {
      std::string name = std::string("ProcessSilence/") + FormatName(bits) +
                         (interleaved ? "/interleaved" : "/planar");
      auto* b = benchmark::RegisterBenchmark((name + "/fast").c_str(), BM_ProcessSilence,
                                             ProcessCase{bits, interleaved, 0, false});
      if (bits == 32) b->Arg(32);
      b->Arg(480);
      if (bits == 32) b->Arg(1024);
    }
  }
  benchmark::RegisterBenchmark("ProcessSilence/float/interleaved/reference", BM_ProcessSilence,
                               ProcessCase{32, true, 0, true})
      ->Arg(480);
  const mse::LaneEncoding chosen = mse::DetectLaneEncoding();
  benchmark::RegisterBenchmark("Chain/fast", BM_Chain<mse::ProcessEnhancer>, chosen)->Arg(480);
  benchmark::RegisterBenchmark("Chain/kernel", BM_Chain<mse::ProcessEnhancerKernel>, chosen)
      ->Arg(480);
  // What each encoding buys: the same kernel in every one this machine
  // runs, at lengths that separate the cost per block from the cost per
  // frame, and short ones whose last group of 16 frames is partial.
  for (int32_t i = 0; i < mse::kLaneEncodingCount; ++i) {
    const mse::LaneEncoding e = mse::kLaneEncodings[i];
    if (!mse::LaneEncodingAvailable(e)) continue;
    std::string encoding = mse::LaneEncodingName(e);
    for (char& ch : encoding) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string name = "Chain/kernel/" + encoding;
    benchmark::RegisterBenchmark(name.c_str(), BM_Chain<mse::ProcessEnhancerKernel>, e)
        ->Arg(16)->Arg(17)->Arg(20)->Arg(31)->Arg(47)->Arg(64)->Arg(128)->Arg(480)->Arg(1024);
  }
  benchmark::RegisterBenchmark("Chain/reference", BM_Chain<mse::ProcessEnhancerReference>, chosen)
      ->Arg(480);
  benchmark::RegisterBenchmark("ConfigureEnhancer", BM_ConfigureEnhancer);
}

}  // namespace

int main(int argc, char** argv) {
  gClockGHz = msebench::MeasureClockGHz();
  std::printf("core clock %.3f GHz (dependent additions)\n", gClockGHz);
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
