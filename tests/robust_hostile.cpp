// Samples no signal should carry: NaNs, infinities, the ends of the float
// range, subnormals, negative zero, and on the integer path the full-scale
// codes and a NaN from the enhancer itself.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "msenhancer.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/hostile_floats.h"

namespace {

using msetest::GuardedBytes;
using msetest::HostileValue;
using msetest::kHostileFloatCount;
using msetest::kHostileFloats;

float FromBits(uint32_t u) {
  float x;
  std::memcpy(&x, &u, 4);
  return x;
}

uint32_t Bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, 4);
  return u;
}

class Instance {
 public:
  Instance(uint8_t bits, uint8_t interleaved) : e_(InitEffect(bits, 2, interleaved, 48000)) {}
  ~Instance() { Deallocate(e_); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  EffectInstance* get() const { return e_; }
  void Set(uint32_t id, int32_t v) { ASSERT_EQ(SetParam(e_, id, &v), RESULT_OK); }

 private:
  EffectInstance* e_;
};

// Runs interleaved stereo samples of b bytes each (given as raw bytes)
// through Process in the instance's layout, with guard bytes around every
// buffer; returns the output, interleaved again.
std::vector<unsigned char> RunThrough(EffectInstance* e, bool interleaved, size_t b,
                               const std::vector<unsigned char>& stereo) {
  const size_t frames = stereo.size() / (2 * b);
  std::vector<unsigned char> result(stereo.size());
  if (interleaved) {
    GuardedBytes in(stereo.size(), 1), out(stereo.size(), 3);
    std::memcpy(in.data(), stereo.data(), stereo.size());
    EXPECT_EQ(Process(in.data(), out.data(), e, static_cast<uint16_t>(frames)), RESULT_OK);
    EXPECT_TRUE(in.GuardsIntact() && out.GuardsIntact());
    std::memcpy(result.data(), out.data(), stereo.size());
    return result;
  }
  GuardedBytes in0(frames * b, 1), in1(frames * b, 2), out0(frames * b), out1(frames * b, 3);
  for (size_t j = 0; j < frames; ++j) {
    std::memcpy(in0.data() + j * b, &stereo[(2 * j) * b], b);
    std::memcpy(in1.data() + j * b, &stereo[(2 * j + 1) * b], b);
  }
  const void* ins[2] = {in0.data(), in1.data()};
  void* outs[2] = {out0.data(), out1.data()};
  EXPECT_EQ(Process(ins, outs, e, static_cast<uint16_t>(frames)), RESULT_OK);
  EXPECT_TRUE(in0.GuardsIntact() && in1.GuardsIntact() && out0.GuardsIntact() &&
              out1.GuardsIntact());
  for (size_t j = 0; j < frames; ++j) {
    std::memcpy(&result[(2 * j) * b], out0.data() + j * b, b);
    std::memcpy(&result[(2 * j + 1) * b], out1.data() + j * b, b);
  }
  return result;
}

std::vector<unsigned char> FloatBytes(const std::vector<float>& x) {
  std::vector<unsigned char> v(x.size() * 4);
  std::memcpy(v.data(), x.data(), v.size());
  return v;
}

std::vector<float> Floats(const std::vector<unsigned char>& v) {
  std::vector<float> x(v.size() / 4);
  std::memcpy(x.data(), v.data(), v.size());
  return x;
}

// Every hostile value on the left, the same table backwards on the right,
// and between them a few frames of ordinary signal.
std::vector<float> HostileBlock() {
  std::vector<float> x;
  for (size_t i = 0; i < kHostileFloatCount; ++i) {
    x.push_back(HostileValue(i));
    x.push_back(HostileValue(kHostileFloatCount - 1 - i));
    x.push_back(0.25f);
    x.push_back(-0.5f);
  }
  return x;
}

// Stereo noise in [-0.5, 0.5), the same on every run.
std::vector<float> Music(size_t frames, uint32_t seed) {
  std::vector<float> x(2 * frames);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed) >> 8) * 0x1p-24f;
  }
  return x;
}

TEST(HostileFloats, BypassedBlocksPassEveryNonNaNSampleBitForBit) {
  for (uint8_t il : {1, 0}) {
    Instance e(32, il);
    e.Set(PARAM_BYPASS, 1);
    std::vector<float> in = HostileBlock();
    std::vector<float> out = Floats(RunThrough(e.get(), il != 0, 4, FloatBytes(in)));
    for (size_t i = 0; i < in.size(); ++i) {
      if (std::isnan(in[i])) {
        EXPECT_TRUE(std::isnan(out[i])) << i;
      } else {
        EXPECT_EQ(Bits(out[i]), Bits(in[i])) << "sample " << i << ", interleaved " << int(il);
      }
    }
  }
}

TEST(HostileFloats, SmallValuesThroughTheEnhancerStayFinite) {
  // Subnormals, the smallest normals and signed zeros must not turn into
  // anything but small finite output.
  for (uint8_t il : {1, 0}) {
    Instance e(32, il);
    std::vector<float> in;
    for (uint32_t bits : {0x00000001u, 0x80000001u, 0x007FFFFFu, 0x00800000u, 0x80800000u,
                          0x80000000u, 0x00000000u}) {
      for (int k = 0; k < 64; ++k) {
        in.push_back(FromBits(bits));
        in.push_back(FromBits(bits ^ (k & 1 ? 0x80000000u : 0)));
      }
    }
    std::vector<float> out = Floats(RunThrough(e.get(), il != 0, 4, FloatBytes(in)));
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) < 1e-30f) << i << ": " << out[i];
    }
  }
}

// After a poisoned block, each way of restarting the filters gives the
// output of an instance that never saw the poison.
TEST(HostileFloats, RestartAfterAPoisonedBlockMatchesAFreshInstance) {
  const struct {
    const char* name;
    void (*restart)(Instance&);
  } restarts[] = {
      {"refresh", [](Instance& e) { ASSERT_EQ(SetParam(e.get(), PARAM_REFRESH, nullptr), 0); }},
      {"preset", [](Instance& e) { e.Set(PARAM_PRESET, 3); }},
      {"re-initialisation", [](Instance& e) { ASSERT_EQ(ReinitEffect(e.get(), 32, 2, 1, 48000), 0); }},
  };
  const std::vector<float> clean = Music(700, 11);
  for (const auto& r : restarts) {
    for (size_t h = 0; h < kHostileFloatCount; ++h) {
      Instance poisoned(32, 1), fresh(32, 1);
      std::vector<float> poison = Music(64, 5);
      poison[40] = HostileValue(h);
      poison[81] = HostileValue(h);
      RunThrough(poisoned.get(), true, 4, FloatBytes(poison));
      r.restart(poisoned);
      r.restart(fresh);
      EXPECT_EQ(RunThrough(poisoned.get(), true, 4, FloatBytes(clean)),
                RunThrough(fresh.get(), true, 4, FloatBytes(clean)))
          << kHostileFloats[h].name << " then " << r.name;
    }
  }
}

// Integer samples: the stated scale and limiter, applied here by hand to the
// float path's output for the same input, give the integer path's output;
// a NaN is written as 0.
struct IntegerFormat {
  uint8_t bits;
  size_t bytes;
  float scale;      // integer code to float
  float fullScale;  // M with no fade running
};

const IntegerFormat kIntegerFormats[] = {
    {16, 2, 3.05185094e-05f, 32767.0f},
    {24, 3, 4.65661287e-10f, 2147483648.0f},
};

int32_t ReadCode(const unsigned char* p, size_t b) {
  if (b == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 24)) >> 8;
}

void WriteCode(unsigned char* p, size_t b, int32_t s) {
  for (size_t k = 0; k < b; ++k) p[k] = static_cast<unsigned char>(static_cast<uint32_t>(s) >> (8 * k));
}

int32_t ExpectedCode(float y, const IntegerFormat& f) {
  if (std::isnan(y)) return 0;
  if (static_cast<double>(y) > 0.99) y = 0.99000001f;
  if (static_cast<double>(y) < -0.99) y = -0.99000001f;
  float product = y * f.fullScale;
  int64_t w = static_cast<int64_t>(product);
  return f.bytes == 2 ? static_cast<int32_t>(w) : static_cast<int32_t>(w >> 8);
}

void CompareWithFloatPath(const IntegerFormat& f, int32_t strength, const std::vector<int32_t>& codes,
                          int* nanCount) {
  for (uint8_t il : {1, 0}) {
    Instance ie(f.bits, il), fe(32, il);
    ie.Set(PARAM_STRENGTH, strength);
    fe.Set(PARAM_STRENGTH, strength);
    std::vector<unsigned char> in(codes.size() * f.bytes);
    std::vector<float> asFloat(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      WriteCode(&in[i * f.bytes], f.bytes, codes[i]);
      int32_t v = f.bytes == 2 ? codes[i] : codes[i] * 256;
      asFloat[i] = static_cast<float>(v) * f.scale;
    }
    std::vector<unsigned char> out = RunThrough(ie.get(), il != 0, f.bytes, in);
    std::vector<float> y = Floats(RunThrough(fe.get(), il != 0, 4, FloatBytes(asFloat)));
    for (size_t i = 0; i < codes.size(); ++i) {
      if (std::isnan(y[i])) ++*nanCount;
      ASSERT_EQ(ReadCode(&out[i * f.bytes], f.bytes), ExpectedCode(y[i], f))
          << int(f.bits) << "-bit sample " << i << ", strength " << strength << ", float " << y[i];
    }
  }
}

std::vector<int32_t> IntegerTable(const IntegerFormat& f) {
  const int32_t lo = f.bytes == 2 ? -32768 : -8388608;
  const int32_t hi = f.bytes == 2 ? 32767 : 8388607;
  std::vector<int32_t> codes;
  for (int rep = 0; rep < 40; ++rep) {
    for (int32_t c : {lo, hi, lo, lo, hi, hi, -1, 0, 1, lo + 1, hi - 1, 0}) codes.push_back(c);
  }
  return codes;
}

TEST(HostileIntegers, FullScaleCodesFollowTheLimiter) {
  for (const IntegerFormat& f : kIntegerFormats) {
    int nans = 0;
    CompareWithFloatPath(f, 72, IntegerTable(f), &nans);
    CompareWithFloatPath(f, 100000, IntegerTable(f), &nans);  // side gain +20 kdB
    EXPECT_GT(nans, 0) << "the infinite side gain should have produced a NaN";
  }
}

TEST(HostileIntegers, BypassedFullScaleCodesComeBackUnchanged) {
  for (const IntegerFormat& f : kIntegerFormats) {
    for (uint8_t il : {1, 0}) {
      Instance e(f.bits, il);
      e.Set(PARAM_BYPASS, 1);
      std::vector<int32_t> codes = IntegerTable(f);
      std::vector<unsigned char> in(codes.size() * f.bytes);
      for (size_t i = 0; i < codes.size(); ++i) WriteCode(&in[i * f.bytes], f.bytes, codes[i]);
      EXPECT_EQ(RunThrough(e.get(), il != 0, f.bytes, in), in) << int(f.bits) << "-bit";
    }
  }
}

TEST(HostileIntegers, RestartAfterANaNBlockMatchesAFreshInstance) {
  for (const IntegerFormat& f : kIntegerFormats) {
    std::vector<int32_t> codes = IntegerTable(f);
    std::vector<unsigned char> in(codes.size() * f.bytes);
    for (size_t i = 0; i < codes.size(); ++i) WriteCode(&in[i * f.bytes], f.bytes, codes[i] / 3);
    Instance poisoned(f.bits, 1), fresh(f.bits, 1);
    poisoned.Set(PARAM_STRENGTH, 100000);  // fills the histories with NaN
    RunThrough(poisoned.get(), true, f.bytes, in);
    poisoned.Set(PARAM_STRENGTH, 80);
    fresh.Set(PARAM_STRENGTH, 80);
    ASSERT_EQ(SetParam(poisoned.get(), PARAM_REFRESH, nullptr), RESULT_OK);
    EXPECT_EQ(RunThrough(poisoned.get(), true, f.bytes, in), RunThrough(fresh.get(), true, f.bytes, in))
        << int(f.bits) << "-bit";
  }
}

}  // namespace
