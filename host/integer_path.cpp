// 16-bit and packed 24-bit integer blocks.
#include "host/instance.h"
#include "host/integer_words.h"
#include "host/packed24_avx.h"
#include "host/sample_formats.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace mse {
namespace {

// Nearest float to 1/32767 (0x38000100): -32768..32767 to -1.0000305..1.
const float kScale16 = 3.05185094e-05f;
// 2^-31 (0x30000000): -2147483648..2147483392 to -1..0.99999988, exactly s / 8388608.
const float kScale24 = 4.65661287e-10f;
const int32_t kFullScale16 = 32767;
const float kFullScale24 = 2147483648.0f;
// Whole part of 0 <= x <= 2^31, kept in float.
float WholePart(float x) {
  if (x >= 8388608.0f) return x;  // 2^23 and above: already whole
  return static_cast<float>(static_cast<int32_t>(x));
}

// Whether the instance's 24-bit samples are converted by packed24_avx.cpp:
// where its chain's encoding has the byte shuffles (its row in lanes.h).
inline bool ShufflesBytes(const EffectInstance* instance) {
  return LaneShufflesBytes(instance->enhancer.lanes);
}
#if !defined(__SSE2__)
static_assert(!kLanesShuffleBytes, "the byte shuffles extend the SSE2 conversions");
#endif

// Host sample to scratch: v exactly in float, times k when processed
// (mode 0); a bypassed block keeps whole numbers on the scale of v.
template <int32_t kBytes>
void Gather(const ChannelView in[2], float* const* scratchIn, int32_t n, int32_t mode,
            [[maybe_unused]] bool shufflesBytes) {
  // Local copies: a store through a pointer could otherwise change them.
  float* const scratch[2] = {scratchIn[0], scratchIn[1]};
  const float k = mode == 0 ? (kBytes == 2 ? kScale16 : kScale24) : 1.0f;
  int32_t j = 0;
#if defined(__SSE2__)
  if (kBytes == 2) {
    // Sign extension of 16-bit lanes: shift them to the top of a 32-bit
    // lane, then arithmetically back down.
    const __m128 kv = _mm_set1_ps(k);
    if (Paired(in, 2)) {
      const unsigned char* p = in[0].base;
      for (; j + 4 <= n; j += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j * 4));
        __m128i l = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
        __m128i r = _mm_srai_epi32(x, 16);
        _mm_storeu_ps(scratch[0] + j, _mm_mul_ps(_mm_cvtepi32_ps(l), kv));
        _mm_storeu_ps(scratch[1] + j, _mm_mul_ps(_mm_cvtepi32_ps(r), kv));
      }
    } else if (Contiguous(in, 2)) {
      const unsigned char* const base[2] = {in[0].base, in[1].base};
      for (; j + 8 <= n; j += 8) {
        for (int c = 0; c < 2; ++c) {
          __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base[c] + j * 2));
          __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
          __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
          _mm_storeu_ps(scratch[c] + j, _mm_mul_ps(_mm_cvtepi32_ps(lo), kv));
          _mm_storeu_ps(scratch[c] + j + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), kv));
        }
      }
    }
  }
  if (kBytes == 3) {
    if constexpr (kLanesShuffleBytes) {
      if (shufflesBytes && (Paired(in, 3) || Contiguous(in, 3))) {
        const unsigned char* const base[2] = {in[0].base, in[1].base};
        j = GatherPacked24Avx(base, Paired(in, 3), scratch, n, k);
      }
    }
    // The SSE2 loops convert what is left.
    const __m128 kv = _mm_set1_ps(k);
    if (Paired(in, 3)) {
      const unsigned char* p = in[0].base;
      const auto group = [&](__m128i pairs01, __m128i pairs23) {
        __m128i l, r;
        Split24x8(pairs01, pairs23, &l, &r);
        _mm_storeu_ps(scratch[0] + j, _mm_mul_ps(_mm_cvtepi32_ps(l), kv));
        _mm_storeu_ps(scratch[1] + j, _mm_mul_ps(_mm_cvtepi32_ps(r), kv));
      };
      // Reads past a group while the next frame follows; the last group of
      // a block exactly.
      for (; j + 5 <= n; j += 4) group(LoadPairs24Over(p + j * 6), LoadPairs24Over(p + j * 6 + 12));
      if (j + 4 <= n) {
        group(LoadPairs24Over(p + j * 6), LoadPairs24(p + j * 6 + 12));
        j += 4;
      }
    } else if (Contiguous(in, 3)) {
      const unsigned char* const l = in[0].base;
      const unsigned char* const r = in[1].base;
      const auto group = [&](__m128i left, __m128i right) {
        _mm_storeu_ps(scratch[0] + j, _mm_mul_ps(_mm_cvtepi32_ps(Unpack24x4(left)), kv));
        _mm_storeu_ps(scratch[1] + j, _mm_mul_ps(_mm_cvtepi32_ps(Unpack24x4(right)), kv));
      };
      for (; j + 5 <= n; j += 4) group(LoadPairs24Over(l + j * 3), LoadPairs24Over(r + j * 3));
      if (j + 4 <= n) {
        group(LoadPairs24(l + j * 3), LoadPairs24(r + j * 3));
        j += 4;
      }
    }
  }
#elif defined(__wasm_simd128__)
  const v128_t kv = wasm_f32x4_splat(k);
  if (kBytes == 2) {
    // As the SSE2 loops, the contiguous samples widened by the extensions.
    if (Paired(in, 2)) {
      const unsigned char* p = in[0].base;
      for (; j + 4 <= n; j += 4) {
        const v128_t x = wasm_v128_load(p + j * 4);
        const v128_t l = wasm_i32x4_shr(wasm_i32x4_shl(x, 16), 16);
        const v128_t r = wasm_i32x4_shr(x, 16);
        wasm_v128_store(scratch[0] + j, wasm_f32x4_mul(wasm_f32x4_convert_i32x4(l), kv));
        wasm_v128_store(scratch[1] + j, wasm_f32x4_mul(wasm_f32x4_convert_i32x4(r), kv));
      }
    } else if (Contiguous(in, 2)) {
      const unsigned char* const base[2] = {in[0].base, in[1].base};
      for (; j + 8 <= n; j += 8) {
        for (int c = 0; c < 2; ++c) {
          const v128_t x = wasm_v128_load(base[c] + j * 2);
          const v128_t lo = wasm_f32x4_convert_i32x4(wasm_i32x4_extend_low_i16x8(x));
          const v128_t hi = wasm_f32x4_convert_i32x4(wasm_i32x4_extend_high_i16x8(x));
          wasm_v128_store(scratch[c] + j, wasm_f32x4_mul(lo, kv));
          wasm_v128_store(scratch[c] + j + 4, wasm_f32x4_mul(hi, kv));
        }
      }
    }
  }
  if (kBytes == 3) {
    // Four samples' bytes into the upper three bytes of their words by one
    // byte shuffle, the low byte cleared: the words of Load24. Each group
    // reads exactly its frames' bytes.
    const v128_t upper = wasm_i32x4_splat(-256);
    const auto store = [&](float* to, v128_t words) {
      words = wasm_v128_and(words, upper);
      wasm_v128_store(to, wasm_f32x4_mul(wasm_f32x4_convert_i32x4(words), kv));
    };
    if (Paired(in, 3)) {
      // Frames 0 to 3 in bytes 0 to 23: bytes 0 to 15 in a, 8 to 23 in b
      // (shuffle indices 16 to 31).
      const unsigned char* p = in[0].base;
      for (; j + 4 <= n; j += 4) {
        const v128_t a = wasm_v128_load(p + j * 6), b = wasm_v128_load(p + j * 6 + 8);
        store(scratch[0] + j, wasm_i8x16_shuffle(a, b, 0, 0, 1, 2, 6, 6, 7, 8, 12, 12, 13, 14, 26,
                                                 26, 27, 28));
        store(scratch[1] + j, wasm_i8x16_shuffle(a, b, 3, 3, 4, 5, 9, 9, 10, 11, 15, 15, 24, 25,
                                                 29, 29, 30, 31));
      }
    } else if (Contiguous(in, 3)) {
      for (; j + 4 <= n; j += 4) {
        for (int c = 0; c < 2; ++c) {
          const unsigned char* p = in[c].base + j * 3;
          const v128_t x = wasm_v128_load32_lane(p + 8, wasm_v128_load64_zero(p), 2);
          store(scratch[c] + j,
                wasm_i8x16_shuffle(x, x, 0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11));
        }
      }
    }
  }
#endif
  // Multiplying by 1 changes no whole number, so both modes share the loop.
  for (; j < n; ++j) {
    for (int c = 0; c < 2; ++c) {
      const unsigned char* p = in[c].base + j * in[c].stride;
      int32_t v = kBytes == 2 ? Load16(p) : Load24(p);
      scratch[c][j] = static_cast<float>(v) * k;
    }
  }
}

inline void Store(unsigned char* p, int32_t w, int32_t bytes) {
  if (bytes == 2) {
    Store16(p, w);
  } else {
    Store24(p, w);
  }
}

// Frames [j0, n) at a gain and multiplier that no longer change, in one
// mode: kMode is mode, known to the compiler so that the loops test nothing.
template <int32_t kBytes, int32_t kMode>
void ScatterSteadyIn(const ChannelView out[2], float* const* sourceIn, float g, float M, int32_t j0,
                     int32_t n, [[maybe_unused]] bool shufflesBytes) {
  const int32_t mode = kMode;
  const float* const source[2] = {sourceIn[0], sourceIn[1]};
  int32_t j = j0;
#if defined(__SSE2__)
  if (kBytes == 2) {
    const __m128 gv = _mm_set1_ps(g);
    const __m128 Mv = _mm_set1_ps(M);
    if (Paired(out, 2)) {
      unsigned char* p = out[0].base;
      for (; j + 4 <= n; j += 4) {
        __m128i l = Words(_mm_loadu_ps(source[0] + j), gv, Mv, mode);
        __m128i r = Words(_mm_loadu_ps(source[1] + j), gv, Mv, mode);
        // The words fit 16 bits, so saturation keeps their low 16 bits.
        __m128i frames = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j * 4), frames);
      }
    } else if (Contiguous(out, 2)) {
      unsigned char* const base[2] = {out[0].base, out[1].base};
      for (; j + 8 <= n; j += 8) {
        for (int c = 0; c < 2; ++c) {
          __m128i lo = Words(_mm_loadu_ps(source[c] + j), gv, Mv, mode);
          __m128i hi = Words(_mm_loadu_ps(source[c] + j + 4), gv, Mv, mode);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(base[c] + j * 2),
                           _mm_packs_epi32(lo, hi));
        }
      }
    }
  }
  if (kBytes == 3) {
    if constexpr (kLanesShuffleBytes) {
      if (shufflesBytes && (Paired(out, 3) || Contiguous(out, 3))) {
        unsigned char* const base[2] = {out[0].base, out[1].base};
        j = ScatterPacked24Avx(base, Paired(out, 3), source, g, M, mode, j, n);
      }
    }
    // The SSE2 loops convert what is left.
    const __m128 gv = _mm_set1_ps(g);
    const __m128 Mv = _mm_set1_ps(M);
    if (Paired(out, 3)) {
      unsigned char* p = out[0].base;
      // Writes past a group while the next frame follows (it writes those
      // bytes again); the last group of a block exactly.
      const auto frames = [&](__m128i* frames02, __m128i* frames13) {
        JoinPairs24x8(Words(_mm_loadu_ps(source[0] + j), gv, Mv, mode),
                      Words(_mm_loadu_ps(source[1] + j), gv, Mv, mode), frames02, frames13);
      };
      for (; j + 5 <= n; j += 4) {
        __m128i frames02, frames13;
        frames(&frames02, &frames13);
        StorePairs24x4Over(p + j * 6, frames02, frames13);
      }
      if (j + 4 <= n) {
        __m128i frames02, frames13;
        frames(&frames02, &frames13);
        StorePairs24(p + j * 6, _mm_unpacklo_epi64(frames02, frames13));
        StorePairs24(p + j * 6 + 12, _mm_unpackhi_epi64(frames02, frames13));
        j += 4;
      }
    } else if (Contiguous(out, 3)) {
      unsigned char* const l = out[0].base;
      unsigned char* const r = out[1].base;
      const auto pairs = [&](int c) {
        return PackPairs24(Words(_mm_loadu_ps(source[c] + j), gv, Mv, mode));
      };
      for (; j + 5 <= n; j += 4) {
        StorePairs24Over(l + j * 3, pairs(0));
        StorePairs24Over(r + j * 3, pairs(1));
      }
      if (j + 4 <= n) {
        StorePairs24(l + j * 3, pairs(0));
        StorePairs24(r + j * 3, pairs(1));
        j += 4;
      }
    }
  }
#elif defined(__wasm_simd128__)
  const v128_t gv = wasm_f32x4_splat(g);
  const v128_t Mv = wasm_f32x4_splat(M);
  if (kBytes == 2) {
    if (Paired(out, 2)) {
      unsigned char* p = out[0].base;
      for (; j + 4 <= n; j += 4) {
        const v128_t l = Words(wasm_v128_load(source[0] + j), gv, Mv, mode);
        const v128_t r = Words(wasm_v128_load(source[1] + j), gv, Mv, mode);
        // The words fit 16 bits, so saturation keeps their low 16 bits.
        wasm_v128_store(p + j * 4, wasm_i16x8_narrow_i32x4(wasm_i32x4_shuffle(l, r, 0, 4, 1, 5),
                                                           wasm_i32x4_shuffle(l, r, 2, 6, 3, 7)));
      }
    } else if (Contiguous(out, 2)) {
      unsigned char* const base[2] = {out[0].base, out[1].base};
      for (; j + 8 <= n; j += 8) {
        for (int c = 0; c < 2; ++c) {
          const v128_t lo = Words(wasm_v128_load(source[c] + j), gv, Mv, mode);
          const v128_t hi = Words(wasm_v128_load(source[c] + j + 4), gv, Mv, mode);
          wasm_v128_store(base[c] + j * 2, wasm_i16x8_narrow_i32x4(lo, hi));
        }
      }
    }
  }
  if (kBytes == 3) {
    // The upper three bytes of each word (Store24) by byte shuffles; each
    // group writes exactly its frames' bytes.
    if (Paired(out, 3)) {
      // Bytes 0 to 15 of frames 0 to 3, then 16 to 23; r's bytes are
      // shuffle indices 16 to 31.
      unsigned char* p = out[0].base;
      for (; j + 4 <= n; j += 4) {
        const v128_t l = Words(wasm_v128_load(source[0] + j), gv, Mv, mode);
        const v128_t r = Words(wasm_v128_load(source[1] + j), gv, Mv, mode);
        wasm_v128_store(p + j * 6, wasm_i8x16_shuffle(l, r, 1, 2, 3, 17, 18, 19, 5, 6, 7, 21, 22,
                                                      23, 9, 10, 11, 25));
        wasm_v128_store64_lane(p + j * 6 + 16,
                               wasm_i8x16_shuffle(l, r, 26, 27, 13, 14, 15, 29, 30, 31, 0, 0, 0,
                                                  0, 0, 0, 0, 0),
                               0);
      }
    } else if (Contiguous(out, 3)) {
      for (; j + 4 <= n; j += 4) {
        for (int c = 0; c < 2; ++c) {
          unsigned char* p = out[c].base + j * 3;
          const v128_t w = Words(wasm_v128_load(source[c] + j), gv, Mv, mode);
          const v128_t x =
              wasm_i8x16_shuffle(w, w, 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 0, 0, 0, 0);
          wasm_v128_store64_lane(p, x, 0);
          wasm_v128_store32_lane(p + 8, x, 2);
        }
      }
    }
  }
#endif
  for (; j < n; ++j) {
    Store(out[0].base + j * out[0].stride, Word(source[0][j], g, M, mode), kBytes);
    Store(out[1].base + j * out[1].stride, Word(source[1][j], g, M, mode), kBytes);
  }
}

template <int32_t kBytes>
void Scatter(const ChannelView out[2], float* const* source, EffectInstance* instance,
             int32_t n, int32_t mode) {
  float g = 1.0f;
  int32_t M16 = kFullScale16;
  float M = kBytes == 2 ? static_cast<float>(kFullScale16) : kFullScale24;
  // Frame by frame while a fade runs; afterwards g and M stand still.
  int32_t j = 0;
  for (; j < n && instance->fadeRate != 0.0f; ++j) {
    if (kBytes == 2) {
      AdvanceFade(instance, &g, &M16, kFullScale16);
      M = static_cast<float>(M16);
    } else {
      int32_t unused;
      AdvanceFade(instance, &g, &unused, 1);
      M = WholePart(kFullScale24 * g);
    }
    Store(out[0].base + j * out[0].stride, Word(source[0][j], g, M, mode), kBytes);
    Store(out[1].base + j * out[1].stride, Word(source[1][j], g, M, mode), kBytes);
  }
  const bool shufflesBytes = ShufflesBytes(instance);
  if (mode != 0) {
    ScatterSteadyIn<kBytes, 1>(out, source, g, M, j, n, shufflesBytes);
  } else {
    ScatterSteadyIn<kBytes, 0>(out, source, g, M, j, n, shufflesBytes);
  }
}

// The bytes of both channels' samples of frames [0, n) where they lie in
// one range (interleaved stereo) or in two (planar): the number of ranges,
// or 0 for other layouts.
template <int32_t kBytes, class Byte>
int32_t SampleRanges(const ChannelView v[2], int32_t n, Byte* range[2], size_t* bytes) {
  range[0] = v[0].base;
  range[1] = v[1].base;
  *bytes = static_cast<size_t>(n) * kBytes;
  if (Paired(v, kBytes)) {
    *bytes *= 2;
    return 1;
  }
  return Contiguous(v, kBytes) ? 2 : 0;
}

// Whether both channels' samples of frames [0, n) are all zero codes.
template <int32_t kBytes>
bool ZeroSamples(const ChannelView in[2], int32_t n) {
  const unsigned char* range[2];
  size_t bytes;
  const int32_t ranges = SampleRanges<kBytes>(in, n, range, &bytes);
  if (ranges == 0) {
    for (int32_t j = 0; j < n; ++j) {
      for (int c = 0; c < 2; ++c) {
        const unsigned char* p = in[c].base + j * in[c].stride;
        for (int32_t k = 0; k < kBytes; ++k) {
          if (p[k] != 0) return false;
        }
      }
    }
    return true;
  }
  for (int32_t r = 0; r < ranges; ++r) {
    const unsigned char* p = range[r];
    size_t i = 0;
#if defined(__SSE2__)
    // Signal answers within the first 64 bytes; silence is read 64 bytes
    // at a time, then 16 and the last 16 again.
    const auto zero = [p](size_t at, __m128i any) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
    };
    for (; i + 64 <= bytes; i += 64) {
      const __m128i* q = reinterpret_cast<const __m128i*>(p + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                       _mm_loadu_si128(q + 2));
      if (!zero(i + 48, any)) return false;
    }
    if (bytes >= 16) {
      for (; i + 16 <= bytes; i += 16) {
        if (!zero(i, _mm_setzero_si128())) return false;
      }
      if (!zero(bytes - 16, _mm_setzero_si128())) return false;
      continue;
    }
#endif
    for (; i < bytes; ++i) {
      if (p[i] != 0) return false;
    }
  }
  return true;
}

// Zero codes into both channels' samples of frames [0, n).
template <int32_t kBytes>
void WriteZeroSamples(const ChannelView out[2], int32_t n) {
  unsigned char* range[2];
  size_t bytes;
  [[maybe_unused]] const int32_t ranges = SampleRanges<kBytes>(out, n, range, &bytes);
#if defined(__SSE2__)
  // Sixteen bytes at a time and the last sixteen again: a loop of bytes
  // would be handed to the C library's memset.
  if (ranges > 0 && bytes >= 16) {
    for (int32_t r = 0; r < ranges; ++r) {
      for (size_t i = 0; i + 16 <= bytes; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(range[r] + i), _mm_setzero_si128());
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(range[r] + bytes - 16), _mm_setzero_si128());
    }
    return;
  }
#endif
  for (int32_t j = 0; j < n; ++j) {
    Store(out[0].base + j * out[0].stride, 0, kBytes);
    Store(out[1].base + j * out[1].stride, 0, kBytes);
  }
}

// Settled silence that the enhancer replays below the format's resolution
// (every processed sample of magnitude below this is written as 0: times
// 2^31 exactly below 1, times 32767 below 32767 / 32768) comes out as zero
// codes without a conversion. Processed, no fade.
const float kQuiet16 = 0x1p-15f;
const float kQuiet24 = 0x1p-31f;

// kFast: the fast chain, whose silence tracker may skip quiet silence.
template <int32_t kBytes, EnhancerRun kRun, bool kFast>
void RunBlock(const ChannelView in[2], const ChannelView out[2], EffectInstance* instance,
              int32_t n) {
  const int32_t mode = instance->bypassed;
  if constexpr (kFast) {
    if (mode == 0 && instance->fadeRate == 0.0f && ZeroSamples<kBytes>(in, n) &&
        SkipQuietSilence(n, kBytes == 2 ? kQuiet16 : kQuiet24, &instance->enhancer)) {
      WriteZeroSamples<kBytes>(out, n);
      return;
    }
  }
  Gather<kBytes>(in, instance->inputScratch, n, mode, ShufflesBytes(instance));
  float* const* source = instance->inputScratch;
  if (mode == 0) {
    kRun(instance->inputScratch, instance->outputScratch, n, &instance->enhancer);
    source = instance->outputScratch;
  }
  Scatter<kBytes>(out, source, instance, n, mode);
}

template <EnhancerRun kRun, bool kFast>
int32_t IntegerBlock(const ChannelView in[2], const ChannelView out[2],
                     EffectInstance* instance, int32_t frameCount, int32_t bytesPerSample) {
  if (bytesPerSample == 2) {
    RunBlock<2, kRun, kFast>(in, out, instance, frameCount);
  } else {
    RunBlock<3, kRun, kFast>(in, out, instance, frameCount);
  }
  return RESULT_OK;
}

}  // namespace

int32_t ProcessIntegerBlock(const ChannelView in[2], const ChannelView out[2],
                            EffectInstance* instance, int32_t frameCount,
                            int32_t bytesPerSample) {
  return IntegerBlock<ProcessEnhancer, true>(in, out, instance, frameCount, bytesPerSample);
}

int32_t ProcessIntegerBlockReference(const ChannelView in[2], const ChannelView out[2],
                                     EffectInstance* instance, int32_t frameCount,
                                     int32_t bytesPerSample) {
  return IntegerBlock<ProcessEnhancerReference, false>(in, out, instance, frameCount,
                                                       bytesPerSample);
}

}  // namespace mse
