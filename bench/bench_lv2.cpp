// Google Benchmark: the LV2 plugin's run() against the library's Process on
// the same planar float blocks of a clean stream. The difference is all the
// plugin adds per block: reading its ports and testing every output frame
// for a NaN or an infinity.
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "msenhancer.h"

namespace {

constexpr uint32_t kRate = 48000;

// About a second of two tones with a little noise, different on the two
// channels, played in a loop block after block.
class Stream {
 public:
  static constexpr uint32_t kFrames = 48 * 1024;
  Stream() : in_{std::vector<float>(kFrames), std::vector<float>(kFrames)} {
    uint32_t seed = 1;
    for (uint32_t j = 0; j < kFrames; ++j) {
      const double t = static_cast<double>(j) / kRate;
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
      in_[0][j] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t) + noise);
      in_[1][j] = static_cast<float>(0.4 * std::sin(2 * M_PI * 660 * t + 0.5) - noise);
    }
  }
  // The next block of n frames, n dividing kFrames.
  const float* const* Next(uint32_t n) {
    block_[0] = in_[0].data() + at_;
    block_[1] = in_[1].data() + at_;
    at_ = (at_ + n) % kFrames;
    return block_;
  }

 private:
  std::vector<float> in_[2];
  const float* block_[2] = {};
  uint32_t at_ = 0;
};

void PerFrame(benchmark::State& state, uint32_t n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["time_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LibraryProcess(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  Stream stream;
  std::vector<float> out[2] = {std::vector<float>(n), std::vector<float>(n)};
  float* outs[2] = {out[0].data(), out[1].data()};
  EffectInstance* fx = InitEffect(32, 2, 0, kRate);
  for (auto _ : state) {
    Process(stream.Next(n), outs, fx, static_cast<uint16_t>(n));
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
  Deallocate(fx);
  PerFrame(state, n);
}

void BM_PluginRun(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  void* module = dlopen(MSE_LV2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  auto entry = module != nullptr ? reinterpret_cast<LV2_Descriptor_Function>(
                                       dlsym(module, "lv2_descriptor"))
                                 : nullptr;
  if (entry == nullptr) {
    state.SkipWithError(dlerror());
    return;
  }
  const LV2_Descriptor* d = entry(0);
  LV2_Handle plugin = d->instantiate(d, kRate, "", nullptr);
  // enabled, preset, strength, fade_time, applied_strength, input_gain at
  // their defaults.
  float controls[6] = {1, 2, 0, 200, 0, 0};
  for (uint32_t port = 4; port < 10; ++port) d->connect_port(plugin, port, &controls[port - 4]);
  std::vector<float> out[2] = {std::vector<float>(n), std::vector<float>(n)};
  d->connect_port(plugin, 2, out[0].data());
  d->connect_port(plugin, 3, out[1].data());
  d->activate(plugin);
  Stream stream;
  for (auto _ : state) {
    const float* const* in = stream.Next(n);
    d->connect_port(plugin, 0, const_cast<float*>(in[0]));
    d->connect_port(plugin, 1, const_cast<float*>(in[1]));
    d->run(plugin, n);
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
  d->cleanup(plugin);
  dlclose(module);
  PerFrame(state, n);
}

// The quanta hosts run: PipeWire's 256 and 1024, JACK's 64.
BENCHMARK(BM_LibraryProcess)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_PluginRun)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
