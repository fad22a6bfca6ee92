// Instances on many threads at once: each thread's output is what the same
// calls give alone on one thread, while another thread keeps creating and
// freeing instances. Built under ThreadSanitizer this also shows that no
// two instances share anything they write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "msenhancer.h"

namespace {

const int kThreads = 8;
const int kBlocks = 1500;

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t state_;
};

// FNV-1a over everything the host sees.
class Digest {
 public:
  void Add(const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
      hash_ ^= p[i];
      hash_ *= 1099511628211ull;
    }
  }
  void Add(int32_t v) { Add(&v, sizeof v); }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

// A host's life with one instance, drawn from seed: blocks of random size in
// every format and layout, parameter changes and re-initialisations between.
uint64_t Script(uint32_t seed) {
  Random r(seed);
  Digest digest;
  const uint8_t kBits[] = {16, 24, 32};
  uint8_t bits = kBits[seed % 3];
  uint8_t channels = 2;
  uint8_t interleaved = 1;
  EffectInstance* e = InitEffect(bits, 2, interleaved, 48000);
  if (e == nullptr) return 0;
  std::vector<unsigned char> in, out, in1, out1;
  for (int block = 0; block < kBlocks; ++block) {
    switch (r.Below(16)) {
      case 0: {
        int32_t v = static_cast<int32_t>(r.Below(4)) | (r.Below(2) ? BYPASS_WITH_FADE : 0);
        digest.Add(SetParam(e, PARAM_BYPASS, &v));
        break;
      }
      case 1: {
        int32_t v = static_cast<int32_t>(r.Below(300));
        digest.Add(SetParam(e, PARAM_FADE_TIME, &v));
        break;
      }
      case 2: {
        int32_t v = static_cast<int32_t>(r.Below(200));
        digest.Add(SetParam(e, PARAM_STRENGTH, &v));
        break;
      }
      case 3: {
        int32_t v = static_cast<int32_t>(r.Below(20));
        digest.Add(SetParam(e, PARAM_PRESET, &v));
        break;
      }
      case 4:
        digest.Add(SetParam(e, PARAM_REFRESH, nullptr));
        break;
      case 5: {
        const uint32_t rates[] = {48000, 44100, 32000, 96000, 22050};
        bits = kBits[r.Below(3)];
        channels = static_cast<uint8_t>(2 + r.Below(3));
        interleaved = static_cast<uint8_t>(r.Below(2));
        digest.Add(ReinitEffect(e, bits, channels, interleaved, rates[r.Below(5)]));
        break;
      }
      default:
        break;
    }
    for (uint32_t id : {PARAM_BYPASS, PARAM_FADE_TIME, PARAM_STRENGTH, PARAM_PRESET}) {
      digest.Add(GetParam(e, id));
    }
    const uint16_t frames = static_cast<uint16_t>(r.Below(16) == 0 ? r.Below(2049) : r.Below(600));
    const size_t b = bits / 8;
    const size_t bytes = frames * b * (interleaved ? channels : 1);
    in.resize(bytes);
    in1.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
      in[i] = static_cast<unsigned char>(r.Next());
      in1[i] = static_cast<unsigned char>(r.Next());
    }
    if (bits == 32) {
      // Levels of music, not random bit patterns.
      for (size_t i = 0; i + 4 <= bytes; i += 4) {
        float x = static_cast<float>(static_cast<int32_t>(r.Next()) - 0x800000) * 0x1p-24f;
        std::memcpy(&in[i], &x, 4);
        std::memcpy(&in1[i], &x, 4);
      }
    }
    out.assign(bytes, 0);
    out1.assign(bytes, 0);
    if (interleaved) {
      digest.Add(Process(in.data(), out.data(), e, frames));
    } else {
      const void* ins[2] = {in.data(), in1.data()};
      void* outs[2] = {out.data(), out1.data()};
      digest.Add(Process(ins, outs, e, frames));
      digest.Add(out1.data(), out1.size());
    }
    digest.Add(out.data(), out.size());
  }
  digest.Add(Deallocate(e));
  return digest.value();
}

TEST(ManyThreads, EachThreadComputesWhatItComputesAlone) {
  uint64_t alone[kThreads];
  for (int t = 0; t < kThreads; ++t) alone[t] = Script(1000 + t);

  uint64_t together[kThreads] = {};
  std::atomic<int> running{kThreads};
  std::atomic<long> churned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      together[t] = Script(1000 + t);
      running.fetch_sub(1);
    });
  }
  // Instances come and go beside the running ones.
  std::thread churn([&] {
    Random r(7);
    std::vector<float> block(2 * 256);
    while (running.load() > 0) {
      EffectInstance* e = InitEffect(32, 2, 1, 44100 + r.Below(8000));
      if (e == nullptr) continue;
      int32_t v = static_cast<int32_t>(r.Below(5));
      SetParam(e, PARAM_PRESET, &v);
      Process(block.data(), block.data(), e, 256);
      Deallocate(e);
      churned.fetch_add(1);
    }
  });
  for (auto& t : threads) t.join();
  churn.join();

  EXPECT_GT(churned.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(alone[t], 0u);
    EXPECT_EQ(together[t], alone[t]) << "thread " << t;
  }
}

}  // namespace
