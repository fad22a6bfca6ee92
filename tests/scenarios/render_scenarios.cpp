// Renders a fixed set of scenarios through the six exports and writes every
// byte the library produced (output buffers with their guard bytes, every
// value returned) to one file. The same source built for Linux and for
// 32-bit Windows must write the same file: scripts/test-cross.sh compares
// them byte for byte.
//
//   render_scenarios OUTPUT-FILE
//
// stdout lists one line per scenario: index, byte offset and length in the
// file, name; a difference in the file can so be traced to its scenario.
//
// Inputs come from integer arithmetic and single-precision +, -, *, / only,
// which round the same everywhere; nothing here calls a maths library.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "msenhancer.h"
#include "tests/support/effect_api.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/hostile_floats.h"
#ifdef _WIN32
#include "tests/windows/loaded_library.h"
#endif

namespace {

// Windows hosts load the DLL and look the names up, as the audio engine
// does; elsewhere the library is linked.
msetest::EffectApi api;

using msetest::GuardedBytes;

// Guard bytes after each buffer: they go into the file too, so a write past
// the end on one platform shows as a difference. (The recorded digests hold
// sixteen of them, of this pattern.)
constexpr size_t kGuardBytes = 16;
static_assert(GuardedBytes::kGuard >= kGuardBytes && GuardedBytes::kPattern == 0xA5,
              "the guard bytes the recorded digests hold");
// Output buffers start as this pattern: samples the library must not touch
// (frames of more than two channels, a block of 0 frames) keep it.
constexpr unsigned char kUntouched = 0x5A;

// Deterministic generator (64-bit LCG, upper bits), the same on every platform.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 32);
  }
  // 0 .. n - 1 (n > 0).
  uint32_t Below(uint32_t n) { return Next() % n; }
  // [-1, 1): a 32-bit integer scaled by 2^-31, the conversion rounding once.
  float Unit() { return static_cast<float>(static_cast<int32_t>(Next())) * 0x1p-31f; }

 private:
  uint64_t state_;
};


// Everything the library returns or writes, appended to one file.
class Sink {
 public:
  explicit Sink(FILE* file) : file_(file) {}
  void Bytes(const void* data, size_t count) {
    if (count == 0) return;
    if (std::fwrite(data, 1, count, file_) != count) ok_ = false;
    offset_ += count;
  }
  // Little-endian on both targets; written as bytes regardless.
  void Word(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    Bytes(b, 4);
  }
  uint64_t offset() const { return offset_; }
  bool ok() const { return ok_; }

 private:
  FILE* file_;
  uint64_t offset_ = 0;
  bool ok_ = true;
};

// Test signal per channel: two quadrature oscillators (rotation by a fixed
// complex factor, multiply and add only) plus noise, left and right apart so
// that the side path has work to do.
class Signal {
 public:
  explicit Signal(uint64_t seed) : rng_(seed) {
    for (int c = 0; c < 2; ++c) {
      // Rotation factors near 1: cos and sin of small angles from their
      // series, in single precision.
      const float w = 0.002f + 0.05f * static_cast<float>(rng_.Below(1000)) / 1000.0f;
      const float w2 = w * w;
      cosW_[c] = 1.0f - w2 / 2.0f;
      sinW_[c] = w - w2 * w / 6.0f;
      re_[c] = 1.0f;
      im_[c] = 0.0f;
    }
  }
  void SetLevel(float tone, float noise) {
    tone_ = tone;
    noise_ = noise;
  }
  float Next(int c) {
    const float re = re_[c] * cosW_[c] - im_[c] * sinW_[c];
    const float im = re_[c] * sinW_[c] + im_[c] * cosW_[c];
    re_[c] = re;
    im_[c] = im;
    const float toneSample = tone_ * re;
    const float noiseSample = noise_ * rng_.Unit();
    return toneSample + noiseSample;
  }
  Prng& rng() { return rng_; }

 private:
  Prng rng_;
  float cosW_[2], sinW_[2], re_[2], im_[2];
  float tone_ = 0.5f, noise_ = 0.25f;
};

struct Format {
  uint8_t bits;
  uint8_t channels;
  uint8_t interleaved;
  uint32_t rate;
};

// Sample encodings of the three formats, from a nominal value in [-1, 1]:
// 16-bit trunc(x * 32767), 24-bit trunc(x * 8388607) in three bytes, float as
// is. Values outside the range saturate to the format's ends.
void Encode(float x, uint8_t bits, unsigned char* p) {
  if (bits == 16) {
    float y = x * 32767.0f;
    int32_t v = y >= 32767.0f ? 32767 : y <= -32768.0f ? -32768 : static_cast<int32_t>(y);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8);
  } else if (bits == 24) {
    float y = x * 8388607.0f;
    int32_t v = y >= 8388607.0f ? 8388607 : y <= -8388608.0f ? -8388608 : static_cast<int32_t>(y);
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
  } else {
    std::memcpy(p, &x, 4);
  }
}

// A NaN output sample is recorded as the one quiet NaN 0x7FC00000. Which
// NaN comes out of an operation on two NaNs (its sign and payload) depends
// on which operand the compiler placed first, and that may differ between the
// two targets' code without any arithmetic differing; that it is a NaN, and
// where, is still compared.
void CanonicalNan(unsigned char* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  if ((u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0) {
    u = 0x7FC00000u;
    std::memcpy(p, &u, 4);
  }
}

size_t BytesPerSample(uint8_t bits) { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }


// How a block's input is made.
enum class Input {
  kSignal,      // the test signal
  kFullScale,   // both channels at the positive or negative end of the format
  kSilence,     // all zero bytes
  kHostile,     // the test signal with hostile floats sprinkled in (float only)
  kRandomBits,  // random bytes: any integer sample, any float bit pattern
};

// One instance, driven call by call; every result goes to the sink.
class Session {
 public:
  Session(Sink& sink, uint64_t seed) : sink_(sink), signal_(seed) {}
  ~Session() { Close(); }

  bool Open(Format f) {
    format_ = f;
    instance_ = api.initEffect(f.bits, f.channels, f.interleaved, f.rate);
    sink_.Word(instance_ != nullptr);
    if (instance_ != nullptr) format_.channels = 2;
    return instance_ != nullptr;
  }
  void Close() {
    if (instance_ == nullptr) return;
    sink_.Word(api.deallocate(instance_));
    instance_ = nullptr;
  }
  void Reinit(Format f) {
    const int32_t r = api.reinitEffect(instance_, f.bits, f.channels, f.interleaved, f.rate);
    sink_.Word(r);
    if (r == RESULT_OK) format_ = f;
    Readback();
  }
  void Set(uint32_t id, int32_t value) {
    sink_.Word(api.setParam(instance_, id, &value));
    Readback();
  }
  void Refresh() {
    sink_.Word(api.setParam(instance_, PARAM_REFRESH, nullptr));
    Readback();
  }
  void Readback() {
    for (uint32_t id : {PARAM_BYPASS, PARAM_FADE_TIME, PARAM_STRENGTH, PARAM_PRESET,
                        PARAM_REFRESH, 0u}) {
      sink_.Word(api.getParam(instance_, id));
    }
  }
  Signal& signal() { return signal_; }

  // One Process call of `frames` frames; `inPlace` passes the input buffers
  // as the output.
  void Block(uint32_t frames, Input input = Input::kSignal, bool inPlace = false) {
    const size_t b = BytesPerSample(format_.bits);
    const size_t width = format_.interleaved ? format_.channels : 1;
    const size_t channelBuffers = format_.interleaved ? 1 : 2;
    const size_t bytes = frames * width * b;

    // Each buffer's samples start a few bytes off, so that no alignment is
    // assumed.
    in_.clear();
    out_.clear();
    for (size_t k = 0; k < channelBuffers; ++k) {
      in_.emplace_back(bytes, signal_.rng().Below(4));
      out_.emplace_back(bytes, signal_.rng().Below(4));
      std::memset(out_[k].data(), kUntouched, bytes);
    }
    const bool negative = (signal_.rng().Next() & 1) != 0;
    for (uint32_t j = 0; j < frames; ++j) {
      for (size_t c = 0; c < width * channelBuffers; ++c) {
        const size_t buffer = format_.interleaved ? 0 : c;
        unsigned char* p = in_[buffer].data() + (format_.interleaved ? (j * width + c) * b : j * b);
        if (c >= 2) {  // samples beyond the first two of a frame: any bytes
          for (size_t i = 0; i < b; ++i) p[i] = static_cast<unsigned char>(signal_.rng().Next());
          continue;
        }
        const int channel = static_cast<int>(c);
        switch (input) {
          case Input::kSignal:
            Encode(signal_.Next(channel), format_.bits, p);
            break;
          case Input::kFullScale:
            Encode(negative ? -2.0f : 2.0f, format_.bits, p);
            break;
          case Input::kSilence:
            std::memset(p, 0, b);
            break;
          case Input::kHostile: {
            const float x = signal_.Next(channel);
            Encode(x, format_.bits, p);
            if (format_.bits == 32 && signal_.rng().Below(37) == 0) {
              const uint32_t pattern =
                  msetest::kHostileFloats[signal_.rng().Below(msetest::kScenarioHostileFloats)]
                      .bits;
              std::memcpy(p, &pattern, 4);
            }
            break;
          }
          case Input::kRandomBits:
            for (size_t i = 0; i < b; ++i) p[i] = static_cast<unsigned char>(signal_.rng().Next());
            break;
        }
      }
    }

    std::vector<GuardedBytes>& written = inPlace ? in_ : out_;
    const void* inPlanar[2] = {nullptr, nullptr};
    void* outPlanar[2] = {nullptr, nullptr};
    const void* inArg = in_[0].data();
    void* outArg = written[0].data();
    if (!format_.interleaved) {
      for (size_t k = 0; k < 2; ++k) {
        inPlanar[k] = in_[k].data();
        outPlanar[k] = written[k].data();
      }
      inArg = inPlanar;
      outArg = outPlanar;
    }
    sink_.Word(api.process(inArg, outArg, instance_, static_cast<uint16_t>(frames)));
    for (GuardedBytes& w : written) {
      if (format_.bits == 32) {
        for (uint32_t j = 0; j < frames; ++j) {
          for (size_t c = 0; c < (format_.interleaved ? 2 : 1); ++c) {
            CanonicalNan(w.data() + (j * width + c) * 4);
          }
        }
      }
      sink_.Bytes(w.data(), w.size() + kGuardBytes);
    }
    sink_.Word(api.getParam(instance_, PARAM_BYPASS));
  }

  // `total` frames in blocks of random sizes from 1 to `largest`, now and
  // then a block of 0 frames.
  void Run(uint32_t total, uint32_t largest, Input input = Input::kSignal) {
    while (total > 0) {
      uint32_t n = 1 + signal_.rng().Below(largest);
      if (n > total) n = total;
      if (signal_.rng().Below(16) == 0) Block(0, input);
      Block(n, input);
      total -= n;
    }
  }

 private:
  Sink& sink_;
  Signal signal_;
  Format format_{};
  EffectInstance* instance_ = nullptr;
  std::vector<GuardedBytes> in_, out_;
};

struct Scenario {
  std::string name;
  uint64_t offset;
  uint64_t bytes;
};

const char* FormatName(uint8_t bits) { return bits == 16 ? "s16" : bits == 24 ? "s24" : "f32"; }

std::string Describe(const Format& f) {
  return std::string(FormatName(f.bits)) + (f.interleaved ? "-interleaved" : "-planar") + "-" +
         std::to_string(f.rate);
}

class Renderer {
 public:
  explicit Renderer(Sink& sink) : sink_(sink) {}

  template <typename Body>
  void Add(const std::string& name, Body body) {
    const uint64_t start = sink_.offset();
    Session session(sink_, seed_++);
    body(session);
    session.Close();
    scenarios_.push_back({name, start, sink_.offset() - start});
  }
  const std::vector<Scenario>& scenarios() const { return scenarios_; }

 private:
  Sink& sink_;
  uint64_t seed_ = 1;
  std::vector<Scenario> scenarios_;
};

const uint8_t kBits[] = {16, 24, 32};
const uint8_t kLayouts[] = {1, 0};

void RenderAll(Renderer& r) {
  // Every format, layout and preset at the rates with their own crossover
  // design and at two that fall back to the 48000 Hz one.
  for (uint32_t rate : {44100u, 48000u, 96000u, 32000u, 22050u}) {
    for (uint8_t bits : kBits) {
      for (uint8_t interleaved : kLayouts) {
        for (int32_t preset = 0; preset < 5; ++preset) {
          const Format f{bits, 2, interleaved, rate};
          r.Add(Describe(f) + "-preset" + std::to_string(preset), [&](Session& s) {
            if (!s.Open(f)) return;
            s.Set(PARAM_PRESET, preset);
            s.Run(3000, 700);
            s.Block(256, Input::kFullScale);
            s.Block(64, Input::kSilence);
            s.Run(600, 1024, Input::kRandomBits);
          });
        }
      }
    }
  }

  // Unusual rates, down to 1 Hz, and the longest block the header allows
  // (longer ones run as consecutive blocks).
  for (uint32_t rate : {1u, 8000u, 11025u, 88200u, 176400u, 192000u, 384000u, 4000000000u}) {
    for (uint8_t bits : kBits) {
      const Format f{bits, 2, 1, rate};
      r.Add(Describe(f) + "-odd-rate", [&](Session& s) {
        if (!s.Open(f)) return;
        s.Block(MAX_BLOCK_FRAMES);
        s.Block(1);
        s.Block(2 * MAX_BLOCK_FRAMES + 77);
      });
    }
  }

  // Bypass under a fade, with blocks small and large so the bottom and the
  // top of the fade land inside blocks and on their edges.
  for (uint32_t rate : {48000u, 44100u}) {
    for (uint8_t bits : kBits) {
      for (uint8_t interleaved : kLayouts) {
        const Format f{bits, 2, interleaved, rate};
        r.Add(Describe(f) + "-fade-in-and-out", [&](Session& s) {
          if (!s.Open(f)) return;
          s.Run(1500, 512);
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
          s.Run(12000, 1024);  // down, switch at the bottom, up, steady
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 0);
          s.Run(12000, 333);
          s.Set(PARAM_FADE_TIME, 10);
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
          for (int i = 0; i < 300; ++i) s.Block(3);  // 900 frames across 300 calls
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE);     // fade only: dip and back
          s.Run(1000, 97);
        });
        r.Add(Describe(f) + "-fade-restarts", [&](Session& s) {
          if (!s.Open(f)) return;
          s.Set(PARAM_FADE_TIME, 50);
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
          s.Run(700, 128);  // falling
          s.Set(PARAM_FADE_TIME, 30);
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 0);  // falls again from where it is
          s.Run(1000, 128);                           // bottom, rising
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);  // restart while rising
          s.Run(500, 100);
          s.Set(PARAM_BYPASS, 0);  // switch at once while the fade runs
          s.Run(3000, 1000);
          s.Set(PARAM_BYPASS, 3);  // bit 0 set, fade bit clear: at once
          s.Run(400, 256);
          s.Set(PARAM_BYPASS, 2);
          s.Run(400, 256);
          s.Set(PARAM_FADE_TIME, 0);  // infinite rate: one frame down, one up
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
          s.Run(300, 64);
          s.Set(PARAM_FADE_TIME, -100);  // rising from steady: ends at once
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 0);
          s.Run(300, 64);
          s.Set(PARAM_FADE_TIME, 1);
          s.Set(PARAM_BYPASS, static_cast<int32_t>(0xFFFFFFFFu));
          s.Run(300, 7);
          s.Block(0);
          s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
          s.Block(1024, Input::kFullScale);  // bottom inside a full-scale block
          s.Block(1024, Input::kFullScale);
        });
      }
    }
  }

  // Every parameter changed mid-stream, with odd values.
  for (uint8_t bits : kBits) {
    for (uint8_t interleaved : kLayouts) {
      const Format f{bits, 2, interleaved, 48000};
      r.Add(Describe(f) + "-parameters-mid-stream", [&](Session& s) {
        if (!s.Open(f)) return;
        s.Run(800, 300);
        for (int32_t strength : {1, 0, -5, 50, 100, 150, 1000, 72, 2147483647}) {
          s.Set(PARAM_STRENGTH, strength);
          s.Run(400, 256);
        }
        for (int32_t preset : {0, 1, 3, 4, 7, 18, -1, 16, 2}) {
          s.Set(PARAM_PRESET, preset);
          s.Run(400, 256);
          s.Set(PARAM_STRENGTH, 33);
          s.Run(200, 256);
        }
        for (int32_t ms : {1, 10, 251, 253, 502, 2001, -100, 0, 200}) {
          s.Set(PARAM_FADE_TIME, ms);
        }
        s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
        s.Run(2000, 512);
        s.Refresh();  // histories restart; the fade goes on
        s.Run(3000, 512);
        s.Set(PARAM_PRESET, 3);  // preset change during a fade
        s.Run(6000, 1024);
        s.Set(PARAM_BYPASS, 1);
        s.Run(500, 256);
        s.Set(PARAM_STRENGTH, 90);  // while bypassed
        s.Set(PARAM_BYPASS, 0);
        s.Run(500, 256);
        s.Set(0, 5);                  // unknown ids change nothing
        s.Set(PARAM_REFRESH - 1, 5);
        s.Run(300, 256);
        // Re-initialised to every other format, layout and rate in turn,
        // once during a fade.
        s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
        s.Run(1000, 500);
        for (uint8_t b2 : kBits) {
          for (uint8_t i2 : kLayouts) {
            s.Reinit({b2, 2, i2, b2 == 24 ? 44100u : 96000u});
            s.Run(700, 400);
          }
        }
        s.Reinit({8, 2, 1, 48000});   // not a sample format
        s.Reinit({16, 1, 1, 48000});  // too few channels
        s.Run(300, 300);
        s.Reinit(f);
        s.Run(500, 500);
      });
    }
  }

  // Frames wider than two samples: the rest of each frame is left as it was.
  for (uint8_t bits : kBits) {
    for (uint8_t channels : {3, 4, 6}) {
      const Format f{bits, channels, 1, 48000};
      r.Add(Describe(f) + "-" + std::to_string(channels) + "-channels", [&](Session& s) {
        if (!s.Open({bits, 2, 1, 48000})) return;
        s.Run(500, 256);
        s.Reinit(f);
        s.Run(2000, 700);
        s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
        s.Run(10000, 1024);
        s.Block(700, Input::kRandomBits, true);
      });
    }
  }

  // Input and output the same memory.
  for (uint8_t bits : kBits) {
    for (uint8_t interleaved : kLayouts) {
      const Format f{bits, 2, interleaved, 44100};
      r.Add(Describe(f) + "-in-place", [&](Session& s) {
        if (!s.Open(f)) return;
        for (int i = 0; i < 6; ++i) s.Block(1 + 200 * i, Input::kSignal, true);
        s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 1);
        for (int i = 0; i < 12; ++i) s.Block(1024, Input::kRandomBits, true);
      });
    }
  }

  // Hostile floats: processed, bypassed, during a fade, then histories
  // cleared by a refresh, a preset and a re-initialisation.
  for (uint8_t interleaved : kLayouts) {
    for (uint32_t rate : {48000u, 44100u, 32000u}) {
      const Format f{32, 2, interleaved, rate};
      r.Add(Describe(f) + "-hostile-floats", [&](Session& s) {
        if (!s.Open(f)) return;
        s.Run(500, 256);
        s.Run(2000, 512, Input::kHostile);
        s.Run(500, 256);
        s.Refresh();
        s.Run(500, 256);
        s.Set(PARAM_BYPASS, 1);
        s.Run(1000, 256, Input::kHostile);
        s.Set(PARAM_BYPASS, BYPASS_WITH_FADE | 0);
        s.Run(10000, 1024, Input::kHostile);
        s.Set(PARAM_PRESET, 0);
        s.Run(500, 256);
        s.Run(3000, 1024, Input::kRandomBits);
        s.Reinit(f);
        s.Run(500, 256);
        s.Block(256, Input::kFullScale);
      });
    }
  }

  // Formats InitEffect turns down: only the refusal is recorded.
  for (const Format& f : {Format{8, 2, 1, 48000}, Format{20, 2, 0, 48000},
                          Format{16, 1, 1, 48000}, Format{32, 6, 1, 48000},
                          Format{0, 0, 0, 0}}) {
    r.Add("refused-" + std::to_string(f.bits) + "-bit-" + std::to_string(f.channels) + "-channels",
          [&](Session& s) { s.Open(f); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FILE\n", argv[0]);
    return 2;
  }
#ifdef _WIN32
  LoadedLibrary dll;
  if (!dll.Complete()) {
    std::fprintf(stderr, "cannot load msenhancer.dll and its six entry points\n");
    return 1;
  }
  api = dll.Api();
#else
  api = msetest::LinkedEffectApi();
#endif
  FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  Sink sink(file);
  Renderer renderer(sink);
  RenderAll(renderer);
  const bool closed = std::fclose(file) == 0;
  if (!sink.ok() || !closed) {
    std::fprintf(stderr, "writing %s failed\n", argv[1]);
    return 1;
  }
  // Plain text through std::string: the Windows C runtime's printf lacks %zu.
  const std::vector<Scenario>& all = renderer.scenarios();
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string line = std::to_string(i) + " " + std::to_string(all[i].offset) + " " +
                             std::to_string(all[i].bytes) + " " + all[i].name + "\n";
    std::fputs(line.c_str(), stdout);
  }
  const std::string total = "scenarios " + std::to_string(all.size()) + " bytes " +
                            std::to_string(sink.offset()) + "\n";
  std::fputs(total.c_str(), stdout);
  return 0;
}
