// Input layout (every field little-endian, missing bytes read as 0):
//   InitEffect arguments, then up to kMaxCalls calls, each an opcode byte
//   (low three bits the call, high five the caller's floating-point
//   environment) and its arguments; Deallocate last. Selector bytes let most values come from
//   the formats and ids a host uses and the rest from the whole range.
#include "fuzz/api_sequence.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "fuzz/fuzz_input.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/hostile_floats.h"

#if defined(MSE_FUZZ_INTERNALS)
#include "fuzz/alloc_seam.h"
#include "host/instance.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define MSE_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MSE_FUZZ_ASAN 1
#endif
#endif

namespace msefuzz {
namespace {

using msetest::GuardedBytes;
using msetest::HostileValue;
using msetest::kHostileFloatCount;

const int kMaxCalls = 64;
const int32_t kLargestFrames = 2560;  // beyond two blocks of MAX_BLOCK_FRAMES

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

void Expect(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// memcmp, defined also for empty ranges whose pointers may be null.
bool SameBytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

float BitsFloat(uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

const uint8_t kBits[] = {16, 24, 32};
const uint32_t kRates[] = {48000, 44100, 32000, 96000};
const uint32_t kIds[] = {PARAM_BYPASS, PARAM_FADE_TIME, PARAM_STRENGTH, PARAM_PRESET,
                         PARAM_REFRESH};

struct Format {
  uint8_t bits;
  uint8_t channels;
  uint8_t interleaved;
  uint32_t rate;
  size_t BytesPerSample() const { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }
  bool Valid() const { return bits == 16 || bits == 24 || bits == 32; }
};

uint32_t DecodeRate(Reader& r) {
  uint8_t sel = r.U8();
  return sel < 128 ? kRates[sel % 4] : r.U32();
}

// A heap block of exactly the bytes a call may touch. Without ASan to watch
// the edges, guard bytes surround it and must come back intact.
#if defined(MSE_FUZZ_ASAN)
const size_t kGuard = 0;
#else
const size_t kGuard = 16;
#endif

GuardedBytes* NewBlock(size_t size) { return new GuardedBytes(size, 0, kGuard); }

// Reports, once per process, the first input that drives the library into
// one of the ranges where only its saturating code keeps results defined.
class FirstHits {
 public:
  enum Kind { kFadeReadBack, kRate, kIntegerNaN, kKinds };

  static void Note(Kind kind) {
    static const bool enabled = std::getenv("MSE_FUZZ_FIRST_HITS") != nullptr;
    static bool seen[kKinds];
    if (!enabled || seen[kind]) return;
    seen[kind] = true;
    static const char* const names[kKinds] = {"fade time read back beyond int32",
                                              "rate rounds to 2^32 Hz or more",
                                              "integer output of a NaN"};
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start()).count();
    std::fprintf(stderr, "first hit: %s after %.1f s, input %lu\n", names[kind], s, runs_);
  }
  static void NewRun() {
    Start();
    ++runs_;
  }

 private:
  static std::chrono::steady_clock::time_point Start() {
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
  }
  static unsigned long runs_;
};
unsigned long FirstHits::runs_ = 0;

#if defined(__SSE__)
// The floating-point environment a host may call in. Each call after
// InitEffect runs in one of these, chosen by its opcode byte; between calls
// the harness computes in the default.
const unsigned kDefaultMxcsr = 0x1F80u;
const unsigned kMxcsrFlags = 0x3Fu;
const unsigned kCallerMxcsr[8] = {
    0x9FC0u,  // flush-to-zero and denormals-are-zero
    0x9F80u,  // flush-to-zero
    0x1FC0u,  // denormals-are-zero
    0x7F80u,  // round toward zero
    0x5F80u,  // round up
    0x3F80u,  // round down
    0x0000u,  // every exception unmasked
    0x1FBFu,  // default, every sticky flag raised
};

// The library as the host calls it: in the caller's environment, which
// must come back as it was.
struct CallerEnvironment {
  static const EffectApi* inner;
  static unsigned mxcsr;

  static void Enter() { _mm_setcsr(mxcsr); }
  static void Leave(const char* what) {
    const unsigned after = _mm_getcsr();
    _mm_setcsr(kDefaultMxcsr);
    const bool kept = (mxcsr & ~kMxcsrFlags) == kDefaultMxcsr
                          ? (after & ~kMxcsrFlags) == kDefaultMxcsr
                          : after == mxcsr;
    if (!kept) {
      std::fprintf(stderr, "broken promise: %s left MXCSR %04x, caller had %04x\n", what, after,
                   mxcsr);
      std::abort();
    }
  }
  template <typename R, typename Call>
  static R Around(const char* what, Call call) {
    Enter();
    R r = call();
    Leave(what);
    return r;
  }
  static EffectInstance* MSE_CALL Init(uint8_t b, uint8_t c, uint8_t i, uint32_t r) {
    return Around<EffectInstance*>("InitEffect", [&] { return inner->initEffect(b, c, i, r); });
  }
  static int32_t MSE_CALL Reinit(EffectInstance* e, uint8_t b, uint8_t c, uint8_t i, uint32_t r) {
    return Around<int32_t>("ReinitEffect", [&] { return inner->reinitEffect(e, b, c, i, r); });
  }
  static int32_t MSE_CALL Free(EffectInstance* e) {
    return Around<int32_t>("Deallocate", [&] { return inner->deallocate(e); });
  }
  static int32_t MSE_CALL Run(const void* in, void* out, EffectInstance* e, uint16_t n) {
    return Around<int32_t>("Process", [&] { return inner->process(in, out, e, n); });
  }
  static int32_t MSE_CALL Get(const EffectInstance* e, uint32_t id) {
    return Around<int32_t>("GetParam", [&] { return inner->getParam(e, id); });
  }
  static int32_t MSE_CALL Set(EffectInstance* e, uint32_t id, const int32_t* v) {
    return Around<int32_t>("SetParam", [&] { return inner->setParam(e, id, v); });
  }
  static const EffectApi api;
};
const EffectApi* CallerEnvironment::inner = nullptr;
unsigned CallerEnvironment::mxcsr = kDefaultMxcsr;
const EffectApi CallerEnvironment::api = {Init, Reinit, Free, Run, Get, Set};

// Emulators such as valgrind keep MXCSR at its default whatever is loaded;
// calls then all run in the default.
bool MxcsrHolds() {
  static const bool holds = [] {
    _mm_setcsr(0x9FC0u);
    const bool kept = _mm_getcsr() == 0x9FC0u;
    _mm_setcsr(kDefaultMxcsr);
    return kept;
  }();
  return holds;
}

void ChooseCallerEnvironment(uint8_t opcode) {
  const unsigned pick = opcode >> 3;
  const bool odd = pick >= 24 && MxcsrHolds();
  CallerEnvironment::mxcsr = odd ? kCallerMxcsr[pick - 24] : kDefaultMxcsr;
}
#else
void ChooseCallerEnvironment(uint8_t) {}
#endif

class Session {
 public:
  Session(const EffectApi& api, Reader& r) : api_(api), r_(r) {}

  void Run() {
    if (!Init()) return;
    for (int i = 0; i < kMaxCalls && !r_.Empty(); ++i) {
      const uint8_t opcode = r_.U8();
      ChooseCallerEnvironment(opcode);
      switch (opcode % 8) {
        case 3:
          Get();
          break;
        case 4:
        case 5:
          Set();
          break;
        case 6:
          Reinit();
          break;
        default:
          Run(r_.U16());
          break;
      }
      CheckInvariants();
    }
    Expect(api_.deallocate(instance_) == RESULT_OK, "Deallocate returns RESULT_OK");
#if defined(MSE_FUZZ_INTERNALS)
    Expect(g_ledger.outstanding == 0, "Deallocate frees all InitEffect allocated");
#endif
  }

 private:
  Format DecodeFormat(bool forInit) {
    uint8_t sel = r_.U8();
    Format f;
    if (sel & 0x80) {
      f.bits = r_.U8();
      f.channels = r_.U8();
    } else {
      f.bits = kBits[sel % 3];
      // Wide interleaved frames for a re-initialisation, two channels otherwise.
      f.channels = forInit || (sel & 0x40) == 0 ? 2 : static_cast<uint8_t>(2 + (sel & 7));
    }
    f.interleaved = r_.U8();
    f.rate = DecodeRate(r_);
    return f;
  }

  void NoteRate(uint32_t rate) {
    if (static_cast<float>(static_cast<double>(rate)) >= 4294967296.0f) {
      FirstHits::Note(FirstHits::kRate);
    }
  }

  bool Init() {
    Format f = DecodeFormat(true);
#if defined(MSE_FUZZ_INTERNALS)
    g_ledger.made = 0;
    g_ledger.allowed = true;
#endif
    instance_ = api_.initEffect(f.bits, f.channels, f.interleaved, f.rate);
#if defined(MSE_FUZZ_INTERNALS)
    g_ledger.allowed = false;
#endif
    bool supported = f.Valid() && f.channels == 2;
    if (!supported) {
      Expect(instance_ == nullptr, "InitEffect refuses an unsupported format");
#if defined(MSE_FUZZ_INTERNALS)
      Expect(g_ledger.made == 0, "a refused format allocates nothing");
#endif
      return false;
    }
    Expect(instance_ != nullptr, "InitEffect accepts a supported format");
    format_ = f;
    NoteRate(f.rate);
    Expect(api_.getParam(instance_, PARAM_BYPASS) == 0, "a new instance is not bypassed");
    Expect(api_.getParam(instance_, PARAM_FADE_TIME) == 200, "a new instance fades in 200 ms");
    Expect(api_.getParam(instance_, PARAM_STRENGTH) == 72, "a new instance has strength 72");
    Expect(api_.getParam(instance_, PARAM_PRESET) == 2, "a new instance has preset 2");
    CheckInvariants();
    return true;
  }

  uint32_t DecodeId() {
    uint8_t sel = r_.U8();
    return sel < 224 ? kIds[sel % 5] : r_.U32();
  }

  int32_t DecodeValue() {
    switch (r_.U8() % 4) {
      case 0:
        return static_cast<int8_t>(r_.U8());
      case 1:
        return static_cast<int16_t>(r_.U16());
      case 2: {  // within 255 of either end of the range
        uint8_t below = r_.U8();
        return (below & 1) ? INT32_MAX - (below >> 1) : INT32_MIN + (below >> 1);
      }
      default:
        return static_cast<int32_t>(r_.U32());
    }
  }

  static bool Known(uint32_t id) {
    for (uint32_t k : kIds) {
      if (k == id) return true;
    }
    return false;
  }

#if defined(MSE_FUZZ_INTERNALS)
  template <typename T>
  static void Put(std::vector<unsigned char>* v, const T& field) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&field);
    v->insert(v->end(), p, p + sizeof field);
  }

  // Every field a call could change, to show that it changed none: field by
  // field, since padding (and scratch state the enhancer has not written
  // yet) holds no defined bytes to compare.
  std::vector<unsigned char> Snapshot() const {
    const EffectInstance& e = *instance_;
    const mse::EnhancerState& s = e.enhancer;
    std::vector<unsigned char> v;
    Put(&v, e.bitsPerSample);
    Put(&v, e.channels);
    Put(&v, e.interleaved);
    Put(&v, e.sampleRate);
    Put(&v, e.params);
    Put(&v, e.inputScratch);
    Put(&v, e.outputScratch);
    float histories[mse::kEnhancerHistoryFloats];
    mse::ReadHistories(&s, histories);
    Put(&v, histories);
    Put(&v, s.liveParams);
    Put(&v, s.sampleRate);
    Put(&v, s.crossover);
    Put(&v, s.gains);
    Put(&v, e.bypassed);
    Put(&v, e.pendingBypass);
    Put(&v, e.fadeRate);
    Put(&v, e.fadeGain);
    Put(&v, e.fadeTimeSec);
    Put(&v, e.strengthPercent);
    Put(&v, e.strengthMinDb);
    Put(&v, e.strengthMaxDb);
    Put(&v, e.presetIndex);
    return v;
  }
#endif

  void Get() {
    uint32_t id = DecodeId();
#if defined(MSE_FUZZ_INTERNALS)
    std::vector<unsigned char> before = Snapshot();
#endif
    int32_t v = GetParam(id);
    if (id == PARAM_BYPASS) Expect(v == 0 || v == 1, "bypass reads back 0 or 1");
    if (id == PARAM_PRESET) Expect(v >= 0 && v <= 4, "preset reads back 0 to 4");
    if (id == PARAM_STRENGTH) Expect(v >= 1, "strength reads back at least 1");
    if (!Known(id) || id == PARAM_REFRESH) Expect(v == 2, "an unreadable id reads back 2");
#if defined(MSE_FUZZ_INTERNALS)
    Expect(before == Snapshot(), "GetParam changes nothing");
#endif
  }

  int32_t GetParam(uint32_t id) {
#if defined(MSE_FUZZ_INTERNALS)
    float ms = instance_->fadeTimeSec * 1000.0f;
    if (id == PARAM_FADE_TIME && !(ms < 2147483648.0f && ms >= -2147483648.0f)) {
      FirstHits::Note(FirstHits::kFadeReadBack);
    }
#endif
    return api_.getParam(instance_, id);
  }

  // The read-back of a fade time, derived apart from the library: the
  // product rounded to float, truncated, saturated at the int32 range.
  static int32_t ExpectedFadeReadBack(int32_t ms) {
    float sec = static_cast<float>(ms) / 1000.0f;
    float back = sec * 1000.0f;
    double d = std::trunc(static_cast<double>(back));
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(d);
  }

  void Set() {
    uint32_t id = DecodeId();
    int32_t v = DecodeValue();
    uint8_t how = r_.U8();
    bool null = (how & 0x1F) == 0;
    // Exactly one int32 on the heap, so that ASan sees a read beyond it.
    int32_t* value = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    if (value == nullptr) Fail("test allocation failed");
    *value = v;
    bool fresh = false;
#if defined(MSE_FUZZ_ASAN)
    // The refresh must not read its value: hand it freed memory now and then.
    if (id == PARAM_REFRESH && (how & 0x20) != 0) {
      std::free(value);
      fresh = true;
    }
#endif
    const int32_t* arg = null ? nullptr : value;
#if defined(MSE_FUZZ_INTERNALS)
    std::vector<unsigned char> before = Snapshot();
#endif
    int32_t strengthBefore = api_.getParam(instance_, PARAM_STRENGTH);
    int32_t presetBefore = api_.getParam(instance_, PARAM_PRESET);
    int32_t result = api_.setParam(instance_, id, arg);
    if (!fresh) std::free(value);
    bool reads = Known(id) && id != PARAM_REFRESH;
    if (!Known(id) || (reads && null)) {
      Expect(result == RESULT_UNSUPPORTED, "SetParam refuses an unknown id or a null value");
#if defined(MSE_FUZZ_INTERNALS)
      Expect(before == Snapshot(), "a refused SetParam changes nothing");
#endif
      return;
    }
    Expect(result == RESULT_OK, "SetParam accepts a known id");
    switch (id) {
      case PARAM_BYPASS:
        if ((v & BYPASS_WITH_FADE) == 0) {
          Expect(api_.getParam(instance_, PARAM_BYPASS) == (v & 1), "bypass switches at once");
        } else {
          fadeMayRun_ = true;
        }
        break;
      case PARAM_FADE_TIME:
        Expect(GetParam(PARAM_FADE_TIME) == ExpectedFadeReadBack(v),
               "fade time reads back as set");
        break;
      case PARAM_STRENGTH:
        Expect(api_.getParam(instance_, PARAM_STRENGTH) == (v < 1 ? 1 : v),
               "strength reads back as set, at least 1");
        break;
      case PARAM_PRESET: {
        int32_t p = static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFu);
        Expect(api_.getParam(instance_, PARAM_PRESET) == (p > 4 ? 4 : p), "preset reduced");
        break;
      }
      default:  // refresh
        Expect(api_.getParam(instance_, PARAM_STRENGTH) == strengthBefore &&
                   api_.getParam(instance_, PARAM_PRESET) == presetBefore,
               "a refresh keeps strength and preset");
        break;
    }
  }

  void Reinit() {
    Format f = DecodeFormat(false);
    if ((r_.U8() & 3) == 0) f.channels = r_.U8();  // any width, below 2 included
#if defined(MSE_FUZZ_INTERNALS)
    std::vector<unsigned char> before = Snapshot();
#endif
    int32_t strength = api_.getParam(instance_, PARAM_STRENGTH);
    int32_t preset = api_.getParam(instance_, PARAM_PRESET);
    int32_t result = api_.reinitEffect(instance_, f.bits, f.channels, f.interleaved, f.rate);
    if (!f.Valid() || f.channels < 2) {
      Expect(result == RESULT_UNSUPPORTED, "ReinitEffect refuses an unusable format");
#if defined(MSE_FUZZ_INTERNALS)
      Expect(before == Snapshot(), "a refused ReinitEffect changes nothing");
#endif
      return;
    }
    Expect(result == RESULT_OK, "ReinitEffect accepts a usable format");
    format_ = f;
    fadeMayRun_ = false;
    NoteRate(f.rate);
    Expect(api_.getParam(instance_, PARAM_BYPASS) == 0, "ReinitEffect ends a bypass");
    Expect(api_.getParam(instance_, PARAM_FADE_TIME) == 200, "ReinitEffect restores 200 ms");
    Expect(api_.getParam(instance_, PARAM_STRENGTH) == strength, "ReinitEffect keeps strength");
    Expect(api_.getParam(instance_, PARAM_PRESET) == preset, "ReinitEffect keeps the preset");
  }

  // Fills a block's bytes in one of several manners; wide frames' extra
  // samples get bytes too, since they must survive the call.
  void Fill(unsigned char* p, size_t bytes, uint8_t manner, uint32_t seed) {
    Noise noise(seed);
    size_t b = format_.BytesPerSample();
    for (size_t i = 0; i + b <= bytes; i += b) {
      uint32_t u = noise.Next();
      if (b == 4) {
        float x;
        switch (manner % 5) {
          case 0:  // any bit pattern
            x = BitsFloat(u);
            break;
          case 1:  // hostile values only
            x = HostileValue(u % kHostileFloatCount);
            break;
          case 2:  // music-like levels, now and then a hostile value
            x = (u & 0x3F) == 0
                    ? HostileValue((u >> 6) % kHostileFloatCount)
                    : static_cast<float>(static_cast<int32_t>(u)) * 0x1p-31f;
            break;
          case 3:
            x = 0.0f;
            break;
          default:  // full scale, both signs
            x = (u & 1) ? 1.0f : -1.0f;
            break;
        }
        std::memcpy(p + i, &x, 4);
      } else {
        if (manner % 5 == 1) u = (u & 1) ? 0xFFFFFFFFu ^ 0x80000000u : 0x80000000u;  // extremes
        if (manner % 5 == 3) u = 0;
        // The most significant bytes, so that extremes land on full scale.
        for (size_t k = 0; k < b; ++k) p[i + k] = static_cast<unsigned char>(u >> (32 - 8 * (b - k)));
      }
    }
  }

  void Run(uint16_t rawFrames) {
    const int32_t n = rawFrames <= kLargestFrames ? rawFrames : rawFrames % 257;
    const uint8_t flags = r_.U8();
    const uint32_t seed = r_.U32();
    const bool inPlace = (flags & 1) != 0;
    const size_t b = format_.BytesPerSample();
    const bool interleaved = format_.interleaved != 0;
    const size_t frameBytes = interleaved ? format_.channels * b : b;
    const size_t channelBytes = static_cast<size_t>(n) * frameBytes;

    // Interleaved: one buffer per side. Planar: two channel buffers per side
    // and an array of exactly two pointers.
    const int buffers = interleaved ? 1 : 2;
    std::vector<GuardedBytes*> in, out;
    for (int c = 0; c < buffers; ++c) {
      in.push_back(NewBlock(channelBytes));
      Fill(in[c]->data(), channelBytes, flags >> 1, seed + c);
      out.push_back(inPlace ? in[c] : NewBlock(channelBytes));
      if (!inPlace) std::memset(out[c]->data(), 0x5A, channelBytes);
    }
    std::vector<std::vector<unsigned char>> inCopy, outBefore;
    for (int c = 0; c < buffers; ++c) {
      inCopy.emplace_back(in[c]->data(), in[c]->data() + channelBytes);
      outBefore.emplace_back(out[c]->data(), out[c]->data() + channelBytes);
    }
    GuardedBytes* inArray = nullptr;
    GuardedBytes* outArray = nullptr;
    const void* inArg;
    void* outArg;
    if (interleaved) {
      inArg = in[0]->data();
      outArg = out[0]->data();
    } else {
      inArray = NewBlock(2 * sizeof(void*));
      void* ptrs[2] = {in[0]->data(), in[1]->data()};
      std::memcpy(inArray->data(), ptrs, sizeof ptrs);
      if (inPlace) {
        outArray = inArray;
      } else {
        outArray = NewBlock(2 * sizeof(void*));
        void* optrs[2] = {out[0]->data(), out[1]->data()};
        std::memcpy(outArray->data(), optrs, sizeof optrs);
      }
      inArg = inArray->data();
      outArg = outArray->data();
    }

    const bool bypassed = api_.getParam(instance_, PARAM_BYPASS) == 1;
#if defined(MSE_FUZZ_INTERNALS)
    const bool steady = instance_->fadeRate == 0.0f;
#else
    const bool steady = !fadeMayRun_;
#endif
    int32_t result = api_.process(inArg, outArg, instance_, static_cast<uint16_t>(n));
    Expect(result == RESULT_OK, "Process returns RESULT_OK");
#if defined(MSE_FUZZ_INTERNALS)
    NoteIntegerNaN(n, bypassed);
#endif

    for (int c = 0; c < buffers; ++c) {
      Expect(in[c]->GuardsIntact() && out[c]->GuardsIntact(), "nothing written past a buffer");
      if (!inPlace) {
        Expect(SameBytes(in[c]->data(), inCopy[c].data(), channelBytes),
               "the input buffer is left as it was");
      }
    }
    if (!interleaved) {
      Expect(inArray->GuardsIntact() && outArray->GuardsIntact(), "pointer arrays intact");
    }
    // Per frame and channel: where the sample lies in which buffer.
    for (int32_t j = 0; j < n; ++j) {
      const int samples = interleaved ? format_.channels : 2;
      for (int s = 0; s < samples; ++s) {
        const int buf = interleaved ? 0 : s;
        const size_t at = interleaved ? j * frameBytes + s * b : j * b;
        const unsigned char* got = out[buf]->data() + at;
        const unsigned char* was = inCopy[buf].data() + at;
        if (s >= 2) {
          Expect(SameBytes(got, outBefore[buf].data() + at, b),
                 "samples after the first two of a frame are left untouched");
          continue;
        }
        if (bypassed && steady) {
          if (b == 4 && std::isnan(BitsFloat(Load32(was)))) {
            Expect(std::isnan(BitsFloat(Load32(got))), "a bypassed NaN stays a NaN");
          } else {
            Expect(SameBytes(got, was, b), "a steady bypassed block is bit-identical");
          }
        } else if (!bypassed && b != 4 && (steady || j < MAX_BLOCK_FRAMES)) {
          Expect(WithinLimiter(got, b), "processed integer output stays within the limiter");
        }
      }
    }

    if (!interleaved) {
      if (outArray != inArray) delete outArray;
      delete inArray;
    }
    for (int c = 0; c < buffers; ++c) {
      if (out[c] != in[c]) delete out[c];
      delete in[c];
    }
  }

  static uint32_t Load32(const unsigned char* p) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
  }

  // trunc(0.99000001 * 32767) for 16-bit; for 24-bit the float product
  // 0.99000001 * 2^31 (2126008832), shifted right by 8.
  static bool WithinLimiter(const unsigned char* p, size_t b) {
    if (b == 2) {
      int32_t w = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
      return w >= -32439 && w <= 32439;
    }
    int32_t w = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                     (static_cast<uint32_t>(p[1]) << 16) |
                                     (static_cast<uint32_t>(p[2]) << 24)) >>
                8;
    return w >= -8304722 && w <= 8304722;
  }

#if defined(MSE_FUZZ_INTERNALS)
  void NoteIntegerNaN(int32_t n, bool bypassed) {
    if (bypassed || format_.bits == 32 || n == 0) return;
    int32_t last = n % MAX_BLOCK_FRAMES == 0 ? MAX_BLOCK_FRAMES : n % MAX_BLOCK_FRAMES;
    for (int c = 0; c < 2; ++c) {
      for (int32_t j = 0; j < last; ++j) {
        if (std::isnan(instance_->outputScratch[c][j])) {
          FirstHits::Note(FirstHits::kIntegerNaN);
          return;
        }
      }
    }
  }
#endif

  void CheckInvariants() {
    int32_t bypass = api_.getParam(instance_, PARAM_BYPASS);
    int32_t preset = api_.getParam(instance_, PARAM_PRESET);
    Expect(bypass == 0 || bypass == 1, "bypass is 0 or 1");
    Expect(preset >= 0 && preset <= 4, "preset is 0 to 4");
#if defined(MSE_FUZZ_INTERNALS)
    const EffectInstance& e = *instance_;
    Expect(e.presetIndex >= 0 && e.presetIndex <= 4, "presetIndex 0 to 4");
    Expect(e.fadeGain >= 0.0f && e.fadeGain <= 1.0f, "fadeGain in [0, 1]");
    Expect(e.bypassed == 0 || e.bypassed == 1, "bypassed 0 or 1");
    Expect(e.pendingBypass == 0 || e.pendingBypass == 1, "pendingBypass 0 or 1");
    Expect(e.fadeRate != 0.0f || e.fadeGain == 1.0f, "fadeGain 1 while no fade runs");
    Expect(e.fadeRate == e.fadeRate, "fadeRate is a number");
    Expect(e.strengthPercent >= 1, "strength at least 1");
    Expect(e.bitsPerSample == format_.bits && e.channels == format_.channels &&
               e.interleaved == format_.interleaved && e.sampleRate == format_.rate,
           "format fields as last accepted");
    Expect(g_ledger.outstanding == 7, "the instance holds its seven blocks");
#endif
  }

  const EffectApi& api_;
  Reader& r_;
  EffectInstance* instance_ = nullptr;
  Format format_{};
  bool fadeMayRun_ = false;  // a fade was requested since the last (re)initialisation
};

}  // namespace

void RunApiSequence(const EffectApi& api, const uint8_t* data, size_t size) {
  FirstHits::NewRun();
  Reader r(data, size);
#if defined(__SSE__)
  CallerEnvironment::inner = &api;
  CallerEnvironment::mxcsr = kDefaultMxcsr;
  Session(CallerEnvironment::api, r).Run();
#else
  Session(api, r).Run();
#endif
}

}  // namespace msefuzz
