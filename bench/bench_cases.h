// What every benchmark runs: an instance as a host creates it, host buffers
// of one block in the instance's format and layout, and one block through
// Process (the fast chain) or through the same path around the
// straightforward chain.
#ifndef MSE_BENCH_BENCH_CASES_H
#define MSE_BENCH_BENCH_CASES_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/enhancer.h"
#include "dsp/lanes.h"
#include "host/instance.h"
#include "msenhancer.h"

namespace msebench {

// Block lengths of the per-frame tables: the quanta hosts run, 16 to 1024.
inline const int32_t kBlockFrames[] = {16, 32, 64, 128, 256, 480, 1024};

// The core clock in GHz, from a chain of dependent integer additions (one
// cycle each on every x86 core), so that times can be given in cycles. The
// median of five runs of about 20 ms.
inline double MeasureClockGHz() {
  std::vector<double> ghz;
  for (int run = 0; run < 5; ++run) {
    const int64_t rounds = 5000000;
    uint32_t x = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; ++i) {
#if defined(__i386__) || defined(__x86_64__)
      asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
#else
      x = x * 3 + 1;
#endif
    }
    const auto t1 = std::chrono::steady_clock::now();
    ghz.push_back(4.0 * static_cast<double>(rounds) /
                  std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(ghz.begin(), ghz.end());
  return ghz[ghz.size() / 2];
}

struct ProcessCase {
  int bits;          // 16, 24 or 32
  bool interleaved;
  int32_t frames;    // per block
  bool reference;    // the straightforward chain instead of the fast one
};

class Rig {
 public:
  explicit Rig(const ProcessCase& c) : c_(c) {
    instance_ = InitEffect(static_cast<uint8_t>(c.bits), 2, c.interleaved ? 1 : 0, 48000);
    bytes_ = c.bits == 32 ? 4 : c.bits / 8;
    const size_t total = static_cast<size_t>(c.frames) * 2 * bytes_;
    in_.assign(total, 0);
    out_.assign(total, 0);
    for (int ch = 0; ch < 2; ++ch) {
      const size_t offset = c.interleaved ? ch * bytes_ : ch * total / 2;
      inPtr_[ch] = in_.data() + offset;
      outPtr_[ch] = out_.data() + offset;
      inView_[ch] = {in_.data() + offset, c.interleaved ? 2 * bytes_ : bytes_};
      outView_[ch] = {out_.data() + offset, c.interleaved ? 2 * bytes_ : bytes_};
    }
    Fill(false);
  }
  ~Rig() { Deallocate(instance_); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Noise at about -6 dBFS on both channels, or digital silence.
  void Fill(bool silent) {
    uint32_t seed = 12345;
    for (int32_t j = 0; j < c_.frames; ++j) {
      for (int ch = 0; ch < 2; ++ch) {
        seed = seed * 1664525u + 1013904223u;
        const float x = silent ? 0.0f : (static_cast<int32_t>(seed) >> 8) * (0.5f / 8388608.0f);
        unsigned char* p = inView_[ch].base + j * inView_[ch].stride;
        if (c_.bits == 32) {
          std::memcpy(p, &x, 4);
        } else {
          const int32_t v = static_cast<int32_t>(x * (c_.bits == 16 ? 32767.0f : 8388607.0f));
          for (size_t k = 0; k < bytes_; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
        }
      }
    }
  }

  void Block() {
    if (!c_.reference) {
      void* in = c_.interleaved ? static_cast<void*>(in_.data()) : static_cast<void*>(inPtr_);
      void* out = c_.interleaved ? static_cast<void*>(out_.data()) : static_cast<void*>(outPtr_);
      Process(in, out, instance_, static_cast<uint16_t>(c_.frames));
    } else if (c_.bits == 32) {
      mse::ProcessFloatBlockReference(inView_, outView_, instance_, c_.frames);
    } else {
      mse::ProcessIntegerBlockReference(inView_, outView_, instance_, c_.frames,
                                        static_cast<int32_t>(bytes_));
    }
  }

  // Frames of silence after a second of signal, until the chain replays.
  void SettleIntoSilence(double seconds) {
    for (int32_t done = 0; done < 48000; done += c_.frames) Block();
    Fill(true);
    for (int32_t done = 0; done < seconds * 48000; done += c_.frames) Block();
  }

  // The fast chain in the given encoding in place of the one the instance
  // chose.
  void Pin(mse::LaneEncoding encoding) { instance_->enhancer.lanes = encoding; }

  EffectInstance* instance() { return instance_; }
  const unsigned char* output() const { return out_.data(); }

 private:
  ProcessCase c_;
  EffectInstance* instance_;
  size_t bytes_;
  std::vector<unsigned char> in_, out_;
  void* inPtr_[2];
  void* outPtr_[2];
  mse::ChannelView inView_[2], outView_[2];
};

// The chain alone: a state configured with preset 2 at 48000 Hz, running in
// a given encoding, and n planar frames of noise to run it on.
class ChainRig {
 public:
  ChainRig(int32_t n, mse::LaneEncoding encoding) : n_(n), l_(n), r_(n), ol_(n), or_(n) {
    const mse::EnhancerParams p = mse::PresetParams(2);
    mse::ConfigureEnhancer(&p, 48000.0f, &state_);
    state_.lanes = encoding;
    uint32_t seed = 1;
    for (int32_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      l_[i] = (static_cast<int32_t>(seed) >> 8) * (0.5f / 8388608.0f);
      r_[i] = 0.5f * l_[i] + 0.1f;
    }
  }

  template <typename Run>
  void Block(Run run) {
    const float* in[2] = {l_.data(), r_.data()};
    float* out[2] = {ol_.data(), or_.data()};
    run(in, out, n_, &state_);
  }

  const float* output() const { return ol_.data(); }

 private:
  int32_t n_;
  mse::EnhancerState state_;
  std::vector<float> l_, r_, ol_, or_;
};

}  // namespace msebench

#endif
