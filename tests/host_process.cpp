// Process, whole, against a model of the block written from the stated
// behaviour: gather, the straightforward chain, then frame by frame the fade
// step, the limiter and the conversion. Every format and layout, random
// block sizes, fades, bypass switches, strength and preset changes, and
// long silences that the chain replays. Guard bytes after every buffer; no
// allocation inside Process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/lanes.h"
#include "host/instance.h"
#include "msenhancer.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/lane_encodings.h"

namespace {
int gAllocations = 0;
}

namespace mse {
void* EffectAllocate(size_t bytes) {
  ++gAllocations;
  return std::malloc(bytes);
}
void EffectRelease(void* block) { std::free(block); }
}  // namespace mse

namespace {

using msetest::GuardedBytes;

struct Format {
  int bits;
  int channels;  // samples per interleaved frame
  bool interleaved;
};

// Without it the test framework prints the bytes of a failing parameter,
// padding included, which memcheck rightly reports as uninitialised.
void PrintTo(const Format& f, std::ostream* os) {
  *os << f.bits << "-bit, " << f.channels << " channels, "
      << (f.interleaved ? "interleaved" : "planar");
}

size_t BytesOf(int bits) { return bits == 32 ? 4 : bits / 8; }

// One host buffer (interleaved) or two (planar), each with guards.
struct HostBuffers {
  Format f;
  std::vector<GuardedBytes> parts;
  std::vector<void*> pointers;
  HostBuffers(const Format& fmt, size_t frames, size_t misalign) : f(fmt) {
    const size_t b = BytesOf(f.bits);
    if (f.interleaved) {
      parts.emplace_back(frames * f.channels * b, misalign);
    } else {
      parts.emplace_back(frames * b, misalign);
      parts.emplace_back(frames * b, 3 - misalign % 4);
    }
    for (auto& p : parts) pointers.push_back(p.data());
  }
  void* Argument() { return f.interleaved ? parts[0].data() : static_cast<void*>(pointers.data()); }
  unsigned char* At(int c, size_t j) {
    const size_t b = BytesOf(f.bits);
    if (f.interleaved) return parts[0].data() + (j * f.channels + c) * b;
    return parts[c].data() + j * b;
  }
  bool Intact() const {
    for (const auto& p : parts) {
      if (!p.GuardsIntact()) return false;
    }
    return true;
  }
};

// Sample values as the host writes them: whole numbers for the integer
// formats, floats as they are.
void Put(HostBuffers& h, int c, size_t j, double x) {
  unsigned char* p = h.At(c, j);
  if (h.f.bits == 32) {
    float v = static_cast<float>(x);
    std::memcpy(p, &v, 4);
    return;
  }
  const double full = h.f.bits == 16 ? 32767.0 : 8388607.0;
  double s = std::round(x * full);
  if (s > full) s = full;
  if (s < -full - 1) s = -full - 1;
  const int32_t v = static_cast<int32_t>(s);
  for (size_t k = 0; k < BytesOf(h.f.bits); ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

int32_t GetInt(const unsigned char* p, int bits) {
  if (bits == 16) return static_cast<int16_t>(p[0] | (p[1] << 8));
  int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return v & 0x800000 ? v - 0x1000000 : v;
}

// The block as the contract states it, on a twin instance, into `out`.
void ModelBlock(EffectInstance* inst, HostBuffers& in, HostBuffers& out, int32_t n) {
  const int bits = in.f.bits;
  const int32_t mode = inst->bypassed;
  std::vector<float> x[2], y[2];
  for (int c = 0; c < 2; ++c) {
    x[c].resize(n);
    y[c].resize(n);
    for (int32_t j = 0; j < n; ++j) {
      const unsigned char* p = in.At(c, j);
      if (bits == 32) {
        std::memcpy(&x[c][j], p, 4);
      } else {
        // v = s (16-bit) or s * 256 (24-bit), k = 1/32767 or 2^-31.
        const int32_t v = bits == 16 ? GetInt(p, 16) : GetInt(p, 24) * 256;
        const float k = bits == 16 ? 1.0f / 32767.0f : std::ldexp(1.0f, -31);
        x[c][j] = mode == 0 ? static_cast<float>(v) * k : static_cast<float>(v);
      }
    }
  }
  const float* src[2] = {x[0].data(), x[1].data()};
  if (mode == 0) {
    float* o[2] = {y[0].data(), y[1].data()};
    mse::ProcessEnhancerReference(src, o, n, &inst->enhancer);
    src[0] = y[0].data();
    src[1] = y[1].data();
  }
  float g = bits == 32 ? inst->fadeGain : 1.0f;
  int32_t M16 = 32767;
  for (int32_t j = 0; j < n; ++j) {
    int32_t unused;
    if (bits == 16) {
      mse::AdvanceFade(inst, &g, &M16, 32767);
    } else {
      mse::AdvanceFade(inst, &g, &unused, 1);
    }
    for (int c = 0; c < 2; ++c) {
      unsigned char* p = out.At(c, j);
      float s = src[c][j];
      if (bits == 32) {
        float v = s * g;
        std::memcpy(p, &v, 4);
        continue;
      }
      const float M = bits == 16 ? static_cast<float>(M16) : std::trunc(2147483648.0f * g);
      int32_t w;
      if (mode != 0) {
        w = static_cast<int32_t>(s * g);
      } else {
        if (static_cast<double>(s) > 0.99) s = 0.99000001f;
        if (static_cast<double>(s) < -0.99) s = -0.99000001f;
        w = std::isnan(s) ? 0 : static_cast<int32_t>(s * M);
      }
      if (bits == 24) w >>= 8;
      for (size_t k = 0; k < BytesOf(bits); ++k) p[k] = static_cast<unsigned char>(w >> (8 * k));
    }
  }
}

// The vector encodings this machine runs: the fast chain and, for 24-bit
// samples, the conversions come in each (an instance keeps the one it is
// given).
std::vector<mse::LaneEncoding> VectorEncodings() { return msetest::AvailableLaneEncodings(); }

class HostProcess : public ::testing::TestWithParam<Format> {};

TEST_P(HostProcess, ProcessMatchesTheModelThroughFadesSwitchesAndSilence) {
  for (const mse::LaneEncoding encoding : VectorEncodings()) {
    SCOPED_TRACE(::testing::Message() << "encoding " << mse::LaneEncodingName(encoding));
    const Format f = GetParam();
    std::mt19937 rng(f.bits * 10 + f.channels + (f.interleaved ? 100 : 0));
    EffectInstance* fast = InitEffect(static_cast<uint8_t>(f.bits), 2, f.interleaved, 48000);
    EffectInstance* model = InitEffect(static_cast<uint8_t>(f.bits), 2, f.interleaved, 48000);
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(model, nullptr);
    if (f.channels != 2) {
      ReinitEffect(fast, static_cast<uint8_t>(f.bits), static_cast<uint8_t>(f.channels), 1, 48000);
      ReinitEffect(model, static_cast<uint8_t>(f.bits), static_cast<uint8_t>(f.channels), 1, 48000);
    }
    fast->enhancer.lanes = encoding;
    auto both = [&](uint32_t id, int32_t value) {
      ::SetParam(fast, id, &value);
      ::SetParam(model, id, &value);
    };
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double phase = 0.0;
    bool replayed = false;
    for (int block = 0; block < 420; ++block) {
      // Stretches of signal and of silence long enough to settle and replay.
      const bool silent = (block / 60) % 2 == 1;
      const int32_t n = 1 + static_cast<int32_t>(rng() % 1024);
      const size_t misalign = rng() % 4;
      HostBuffers in(f, n, misalign), outFast(f, n, misalign), outModel(f, n, misalign);
      for (int32_t j = 0; j < n; ++j) {
        phase += 0.03;
        double s = silent ? 0.0 : 0.6 * std::sin(phase) + 0.5 * u(rng);
        double d = silent ? 0.0 : 0.4 * u(rng);
        if (!silent && j % 97 == 0) s = 1.0;  // beyond what the limiter lets pass
        Put(in, 0, j, s);
        Put(in, 1, j, silent ? 0.0 : s - d);
        for (int c = 2; c < f.channels; ++c) {
          Put(in, c, j, 0.125 * c);  // must come back untouched
          Put(outFast, c, j, 0.125 * c);
          Put(outModel, c, j, 0.125 * c);
        }
      }
      const bool inPlace = block % 9 == 4;
      const int before = gAllocations;
      if (inPlace) {
        for (int32_t j = 0; j < n; ++j) {
          for (int c = 0; c < 2; ++c) std::memcpy(outFast.At(c, j), in.At(c, j), BytesOf(f.bits));
        }
        Process(outFast.Argument(), outFast.Argument(), fast, static_cast<uint16_t>(n));
      } else {
        Process(in.Argument(), outFast.Argument(), fast, static_cast<uint16_t>(n));
      }
      ASSERT_EQ(gAllocations, before);
      ModelBlock(model, in, outModel, n);
      ASSERT_TRUE(outFast.Intact() && in.Intact()) << "block " << block;
      for (int32_t j = 0; j < n; ++j) {
        for (int c = 0; c < f.channels; ++c) {
          ASSERT_EQ(0, std::memcmp(outFast.At(c, j), outModel.At(c, j), BytesOf(f.bits)))
              << "block " << block << " frame " << j << " channel " << c;
        }
      }
      replayed = replayed || fast->enhancer.silence.mode == mse::SILENCE_REPLAYING;
      switch (rng() % 23) {
        case 0: both(PARAM_BYPASS, BYPASS_WITH_FADE | static_cast<int32_t>(rng() % 2)); break;
        case 1: both(PARAM_BYPASS, static_cast<int32_t>(rng() % 2)); break;
        case 2: both(PARAM_STRENGTH, static_cast<int32_t>(rng() % 120)); break;
        case 3: both(PARAM_FADE_TIME, static_cast<int32_t>(rng() % 300)); break;
        case 4: both(PARAM_PRESET, static_cast<int32_t>(rng() % 5)); break;
        case 5:
          ::SetParam(fast, PARAM_REFRESH, nullptr);
          ::SetParam(model, PARAM_REFRESH, nullptr);
          break;
        default: break;
      }
    }
    EXPECT_TRUE(replayed) << "the silences never reached the replay";
    Deallocate(fast);
    Deallocate(model);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostProcess,
                         ::testing::Values(Format{32, 2, true}, Format{32, 2, false},
                                           Format{32, 4, true}, Format{16, 2, true},
                                           Format{16, 2, false}, Format{16, 4, true},
                                           Format{24, 2, true}, Format{24, 2, false},
                                           Format{24, 3, true}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return "bits" + std::to_string(info.param.bits) + "_ch" +
                                  std::to_string(info.param.channels) +
                                  (info.param.interleaved ? "_interleaved" : "_planar");
                         });

// Float blocks at gain 1 run the chain on the host's own buffers where
// those allow it. Whatever the arrangement (apart, in place, or overlapping
// so that the scratch buffers are needed), planar or interleaved, the bits
// equal those of misaligned copies, which always go through the scratch
// buffers; and fades in between take the scratch path on the same instance.
TEST(HostProcessFloat, HostBuffersGiveTheBitsOfTheScratchPath) {
  const size_t n = 300;
  struct Layout {
    const char* name;
    bool interleaved;
    size_t inL, inR, outL, outR;  // offsets in floats within one arena
  } layouts[] = {
      {"planar apart", false, 0, n, 2 * n, 3 * n},
      {"planar in place", false, 0, n, 0, n},
      {"planar outputs on the other channel's input", false, 0, n, n, 0},
      {"planar outputs one frame on", false, 0, n + 8, 1, n + 9},
      {"planar outputs one frame back", false, 1, n + 9, 0, n + 8},
      {"planar outputs a hundred frames on", false, 0, 2 * n, 100, 2 * n + 100},
      {"interleaved apart", true, 0, 1, 2 * n, 2 * n + 1},
      {"interleaved in place", true, 0, 1, 0, 1},
      {"interleaved outputs one frame on", true, 0, 1, 2, 3},
      {"interleaved outputs a hundred frames on", true, 0, 1, 200, 201},
  };
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  for (const Layout& l : layouts) {
    const Format f{32, 2, l.interleaved};
    const size_t step = l.interleaved ? 2 : 1;
    EffectInstance* direct = InitEffect(32, 2, l.interleaved, 44100);
    EffectInstance* copied = InitEffect(32, 2, l.interleaved, 44100);
    ASSERT_NE(direct, nullptr);
    ASSERT_NE(copied, nullptr);
    for (int block = 0; block < 12; ++block) {
      if (block == 4) {
        // A fade to bypass and back runs through the next blocks.
        int32_t ms = 5, on = BYPASS_WITH_FADE | 1;
        for (EffectInstance* e : {direct, copied}) {
          ::SetParam(e, PARAM_FADE_TIME, &ms);
          ::SetParam(e, PARAM_BYPASS, &on);
        }
      }
      if (block == 8) {
        int32_t off = BYPASS_WITH_FADE | 0;
        for (EffectInstance* e : {direct, copied}) ::SetParam(e, PARAM_BYPASS, &off);
      }
      std::vector<float> arena(4 * n + 16);
      for (float& x : arena) x = u(rng);
      HostBuffers in(f, n, 1), out(f, n, 1);
      for (size_t j = 0; j < n; ++j) {
        std::memcpy(in.At(0, j), &arena[l.inL + j * step], 4);
        std::memcpy(in.At(1, j), &arena[l.inR + j * step], 4);
      }
      Process(in.Argument(), out.Argument(), copied, static_cast<uint16_t>(n));
      void* src[2] = {&arena[l.inL], &arena[l.inR]};
      void* dst[2] = {&arena[l.outL], &arena[l.outR]};
      if (l.interleaved) {
        Process(src[0], dst[0], direct, static_cast<uint16_t>(n));
      } else {
        Process(src, dst, direct, static_cast<uint16_t>(n));
      }
      for (size_t j = 0; j < n; ++j) {
        ASSERT_EQ(0, std::memcmp(&arena[l.outL + j * step], out.At(0, j), 4))
            << l.name << ", block " << block << ", left frame " << j;
        ASSERT_EQ(0, std::memcmp(&arena[l.outR + j * step], out.At(1, j), 4))
            << l.name << ", block " << block << ", right frame " << j;
      }
    }
    Deallocate(direct);
    Deallocate(copied);
  }
}

// The lane encoding is chosen when an instance is created, not when the
// library is loaded, and nothing that restarts the filters asks again:
// whatever an instance holds stays through a preset, a refresh and a
// re-initialisation, and blocks run in it.
TEST(HostProcessEncoding, ChosenAtCreationAndKeptThroughRestarts) {
  EffectInstance* e = InitEffect(32, 2, 1, 48000);
  ASSERT_NE(e, nullptr);
  const mse::LaneEncoding chosen = mse::DetectLaneEncoding();
  EXPECT_EQ(e->enhancer.lanes, chosen);
  // Another encoding, which this machine also runs: the restarts must keep
  // it, not choose again.
  const int32_t other = chosen == mse::LANES_NONE ? mse::kLaneEncodings[0] : mse::LANES_NONE;
  e->enhancer.lanes = other;
  int32_t preset = 3;
  ASSERT_EQ(::SetParam(e, PARAM_PRESET, &preset), RESULT_OK);
  ASSERT_EQ(::SetParam(e, PARAM_REFRESH, nullptr), RESULT_OK);
  ASSERT_EQ(ReinitEffect(e, 32, 2, 1, 44100), RESULT_OK);
  EXPECT_EQ(e->enhancer.lanes, other);
  std::vector<float> block(2 * 64, 0.25f);
  Process(block.data(), block.data(), e, 64);
  EXPECT_EQ(e->enhancer.lanes, other);
  Deallocate(e);
}

// An integer instance and beside it the chain run on the floats its gather
// makes (v = s for 16-bit, s * 256 for 24-bit, times k = 1/32767 or 2^-31).
struct FloatTwin {
  explicit FloatTwin(const Format& format)
      : f(format), e(InitEffect(static_cast<uint8_t>(f.bits), 2, f.interleaved, 48000)) {
    const mse::EnhancerParams p = mse::PresetParams(mse::kDefaultPreset);
    mse::ChooseLaneEncoding(&twin);
    mse::ConfigureEnhancer(&p, 48000.0f, &twin);
  }
  ~FloatTwin() { Deallocate(e); }
  FloatTwin(const FloatTwin&) = delete;
  FloatTwin& operator=(const FloatTwin&) = delete;

  // n frames: Process from in to out, the twin on the gather's floats.
  void Run(HostBuffers& in, HostBuffers& out, int32_t n) {
    const float k = f.bits == 16 ? 1.0f / 32767.0f : std::ldexp(1.0f, -31);
    std::vector<float> x[2], y[2];
    for (int c = 0; c < 2; ++c) {
      x[c].resize(n);
      y[c].resize(n);
      for (int32_t j = 0; j < n; ++j) {
        const int32_t v = f.bits == 16 ? GetInt(in.At(c, j), 16) : GetInt(in.At(c, j), 24) * 256;
        x[c][j] = static_cast<float>(v) * k;
      }
    }
    Process(in.Argument(), out.Argument(), e, static_cast<uint16_t>(n));
    const float* tin[2] = {x[0].data(), x[1].data()};
    float* tout[2] = {y[0].data(), y[1].data()};
    mse::ProcessEnhancer(tin, tout, n, &twin);
  }

  // The same histories and the same silence tracker mode.
  bool InStep() const {
    float a[mse::kEnhancerHistoryFloats], b[mse::kEnhancerHistoryFloats];
    mse::ReadHistories(&e->enhancer, a);
    mse::ReadHistories(&twin, b);
    return e->enhancer.silence.mode == twin.silence.mode && 0 == std::memcmp(a, b, sizeof a);
  }

  const Format f;
  EffectInstance* const e;
  mse::EnhancerState twin;
};

// Settled silence on the integer formats comes out as zero codes without
// the conversion, and the enhancer moves on as if it had run: after every
// block its histories and its silence tracker equal those of the chain run
// on the same frames in float (the integer outputs alone could not show a
// replay out of step, since the faintest code rounds the histories' error
// away).
TEST(HostProcessSilence, IntegerSilenceKeepsTheEnhancerInStep) {
  for (const Format f : {Format{16, 2, true}, Format{16, 2, false}, Format{24, 2, true},
                         Format{24, 2, false}}) {
    SCOPED_TRACE(::testing::Message() << f.bits << "-bit, interleaved " << f.interleaved);
    FloatTwin t(f);
    ASSERT_NE(t.e, nullptr);
    std::mt19937 rng(f.bits);
    bool replayed = false;
    for (int block = 0; block < 120; ++block) {
      const int32_t n = 1 + static_cast<int32_t>(rng() % 1024);
      const bool silent = block >= 10 && block % 50 != 40;  // signal now and then
      HostBuffers in(f, n, 1), out(f, n, 2);
      for (int32_t j = 0; j < n; ++j) {
        const double x = silent ? 0.0 : 0.5 * std::sin(0.01 * j + block);
        Put(in, 0, j, x);
        Put(in, 1, j, -0.7 * x);
      }
      t.Run(in, out, n);
      const mse::SilenceTracker& a = t.e->enhancer.silence;
      const mse::SilenceTracker& b = t.twin.silence;
      ASSERT_EQ(a.mode, b.mode) << "block " << block;
      if (a.mode == mse::SILENCE_REPLAYING) {
        replayed = true;
        ASSERT_EQ(a.phase, b.phase) << "block " << block;
        for (int32_t j = 0; j < n; ++j) {
          ASSERT_EQ(GetInt(out.At(0, j), f.bits), 0) << "block " << block << " frame " << j;
          ASSERT_EQ(GetInt(out.At(1, j), f.bits), 0) << "block " << block << " frame " << j;
        }
      }
      ASSERT_TRUE(t.InStep()) << "block " << block;
      ASSERT_TRUE(out.Intact());
    }
    EXPECT_TRUE(replayed);
  }
}

// The vector conversions read and write past a group of samples only while
// the buffer goes on: buffers that end where their allocation ends (so
// that memcheck and AddressSanitizer watch the edge; only memcheck sees
// every byte of an unaligned access) give the bytes of guarded ones,
// for every block length around the group sizes, processed, in a fade and
// bypassed.
TEST(HostProcessEdges, BuffersEndingAtTheirAllocationAreNotReadOrWrittenPast) {
  for (const mse::LaneEncoding encoding : VectorEncodings()) {
    for (const Format f :
         {Format{16, 2, true}, Format{16, 2, false}, Format{24, 2, true}, Format{24, 2, false}}) {
      const size_t b = BytesOf(f.bits);
      EffectInstance* edge = InitEffect(static_cast<uint8_t>(f.bits), 2, f.interleaved, 48000);
      EffectInstance* guarded = InitEffect(static_cast<uint8_t>(f.bits), 2, f.interleaved, 48000);
      ASSERT_NE(edge, nullptr);
      ASSERT_NE(guarded, nullptr);
      edge->enhancer.lanes = encoding;
      int32_t fade = 1;
      ::SetParam(edge, PARAM_FADE_TIME, &fade);
      ::SetParam(guarded, PARAM_FADE_TIME, &fade);
      std::mt19937 rng(f.bits + f.interleaved);
      for (int pass = 0; pass < 3; ++pass) {
        // Processed, then a fade to bypass, then bypassed.
        if (pass == 1) {
          int32_t on = BYPASS_WITH_FADE | 1;
          ::SetParam(edge, PARAM_BYPASS, &on);
          ::SetParam(guarded, PARAM_BYPASS, &on);
        }
        for (int32_t n = 1; n <= 40; ++n) {
          SCOPED_TRACE(::testing::Message()
                       << "encoding " << mse::LaneEncodingName(encoding) << ", " << f.bits
                       << "-bit, interleaved " << f.interleaved << ", pass " << pass << ", " << n
                       << " frames");
          const size_t bytes = n * b * (f.interleaved ? 2 : 1);
          std::vector<GuardedBytes> in, out;
          for (int c = 0; c < (f.interleaved ? 1 : 2); ++c) {
            in.emplace_back(bytes, 0, 0);
            out.emplace_back(bytes, 0, 0);
            for (size_t i = 0; i < bytes; ++i)
              in.back().data()[i] = static_cast<unsigned char>(rng());
          }
          HostBuffers gin(f, n, 1), gout(f, n, 2);
          for (int c = 0; c < 2; ++c) {
            for (int32_t j = 0; j < n; ++j) {
              const size_t at = f.interleaved ? (2 * j + c) * b : j * b;
              std::memcpy(gin.At(c, j), in[f.interleaved ? 0 : c].data() + at, b);
            }
          }
          const void* ins[2] = {in[0].data(), in.back().data()};
          void* outs[2] = {out[0].data(), out.back().data()};
          if (f.interleaved) {
            Process(ins[0], outs[0], edge, static_cast<uint16_t>(n));
          } else {
            Process(ins, outs, edge, static_cast<uint16_t>(n));
          }
          Process(gin.Argument(), gout.Argument(), guarded, static_cast<uint16_t>(n));
          for (int c = 0; c < 2; ++c) {
            for (int32_t j = 0; j < n; ++j) {
              const size_t at = f.interleaved ? (2 * j + c) * b : j * b;
              ASSERT_EQ(0, std::memcmp(out[f.interleaved ? 0 : c].data() + at, gout.At(c, j), b))
                  << "channel " << c << " frame " << j;
            }
          }
        }
      }
      Deallocate(edge);
      Deallocate(guarded);
    }
  }
}

// Where silence is skipped as zero codes, one non-zero byte anywhere in a
// block makes it signal: the first and last sample of either channel, each
// end of a sample, and around the 16- and 64-byte steps in which the block
// is searched. The enhancer stays in step with the chain run in float.
TEST(HostProcessSilence, OneNonZeroByteAnywhereEndsTheSkip) {
  for (const Format f : {Format{16, 2, true}, Format{16, 2, false}, Format{24, 2, true},
                         Format{24, 2, false}}) {
    const int32_t b = static_cast<int32_t>(BytesOf(f.bits));
    FloatTwin t(f);
    ASSERT_NE(t.e, nullptr);
    // Zero frames but for byte `at` of channel c's samples (none if at < 0);
    // false once the two part.
    auto run = [&](int32_t n, int c, int32_t at) {
      HostBuffers in(f, n, 1), out(f, n, 3);
      for (int ch = 0; ch < 2; ++ch) {
        for (int32_t j = 0; j < n; ++j) std::memset(in.At(ch, j), 0, b);
      }
      if (at >= 0) in.At(c, at / b)[at % b] = 1;
      t.Run(in, out, n);
      return out.Intact() && t.InStep();
    };
    auto settle = [&] {
      for (int block = 0; t.e->enhancer.silence.mode != mse::SILENCE_REPLAYING; ++block) {
        if (block == 64 || !run(1024, 0, -1)) return false;
      }
      return true;
    };
    for (const int32_t n : {1, 3, 11, 21, 43, 480}) {
      // Byte offsets within one channel's samples (planar) or within the
      // frames (interleaved, where channel 1 is the odd samples).
      const int32_t bytes = n * b * (f.interleaved ? 2 : 1);
      for (const int32_t at : {0, b - 1, 15, 16, 47, 48, 63, 64, 79, 80, bytes - 17, bytes - 16,
                               bytes - 15, bytes - 1}) {
        if (at < 0 || at >= bytes) continue;
        SCOPED_TRACE(::testing::Message() << f.bits << "-bit, interleaved " << f.interleaved << ", "
                                          << n << " frames, byte " << at);
        if (f.interleaved) {
          // Sample at / b of the frames is channel (at / b) % 2 of frame at / b / 2.
          const int32_t sample = at / b;
          ASSERT_TRUE(settle()) << "the silence never reached the replay";
          ASSERT_TRUE(run(n, sample % 2, (sample / 2) * b + at % b));
        } else {
          for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(settle()) << "the silence never reached the replay";
            ASSERT_TRUE(run(n, c, at)) << "channel " << c;
          }
        }
      }
    }
  }
}

}  // namespace
