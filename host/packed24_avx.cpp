// Packed 24-bit conversions in VEX encoding: SSSE3's byte shuffle moves a
// sample's three bytes into or out of its word in one operation, where
// SSE2 needs shifts and masks per pair. This file alone in host/ is
// compiled with AVX enabled (and without FMA), and runs only for instances
// whose chain runs in AVX. Everything it defines has internal linkage
// except the two entry points, so no AVX-compiled copy of a shared inline
// function can end up serving the rest of the library.
#if !defined(__AVX__) || defined(__FMA__)
#error "compile this file with -mavx and without -mfma"
#endif
#include "host/packed24_avx.h"

#include <immintrin.h>

#include "host/integer_words.h"

namespace mse {
namespace {

inline __m128i LoadBytes(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void StoreBytes(unsigned char* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

// Samples 0 to 3 (bytes 3k..3k+2) as words s * 256: each sample's bytes
// above a zero byte.
inline __m128i Words24x4(__m128i bytes) {
  return _mm_shuffle_epi8(bytes,
                          _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
}

// Interleaved frames 0 and 1 likewise, ordered left 0, left 1, right 0,
// right 1.
inline __m128i FrameWords24x2(__m128i bytes) {
  return _mm_shuffle_epi8(bytes,
                          _mm_setr_epi8(-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11));
}

// The upper three bytes of each word (word >> 8, its low three bytes) in
// bytes 0..11, zeros above.
inline __m128i Packed24x4(__m128i w) {
  return _mm_shuffle_epi8(w,
                          _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
}

// Sixteen-byte reads and writes, four bytes past a group: interleaved
// while a frame follows the group, planar while two samples do. A write's
// four extra bytes are written again by the next group (or by the caller).

template <int32_t kMode>
int32_t ScatterIn(unsigned char* const base[2], bool interleaved, const float* const source[2],
                  float g, float M, int32_t j, int32_t n) {
  const int32_t mode = kMode;
  const __m128 gv = _mm_set1_ps(g);
  const __m128 Mv = _mm_set1_ps(M);
  const float* const l = source[0];
  const float* const r = source[1];
  if (interleaved) {
    unsigned char* const p = base[0];
    for (; j + 5 <= n; j += 4) {
      const __m128i wl = Words(_mm_loadu_ps(l + j), gv, Mv, mode);
      const __m128i wr = Words(_mm_loadu_ps(r + j), gv, Mv, mode);
      StoreBytes(p + j * 6, Packed24x4(_mm_unpacklo_epi32(wl, wr)));
      StoreBytes(p + j * 6 + 12, Packed24x4(_mm_unpackhi_epi32(wl, wr)));
    }
    return j;
  }
  unsigned char* const pl = base[0];
  unsigned char* const pr = base[1];
  for (; j + 6 <= n; j += 4) {
    StoreBytes(pl + j * 3, Packed24x4(Words(_mm_loadu_ps(l + j), gv, Mv, mode)));
    StoreBytes(pr + j * 3, Packed24x4(Words(_mm_loadu_ps(r + j), gv, Mv, mode)));
  }
  return j;
}

}  // namespace

int32_t GatherPacked24Avx(const unsigned char* const base[2], bool interleaved,
                          float* const scratch[2], int32_t n, float k) {
  // Local copies: a store through a float pointer could otherwise change them.
  float* const l = scratch[0];
  float* const r = scratch[1];
  const __m128 kv = _mm_set1_ps(k);
  int32_t j = 0;
  if (interleaved) {
    const unsigned char* const p = base[0];
    for (; j + 5 <= n; j += 4) {
      const __m128i a = FrameWords24x2(LoadBytes(p + j * 6));       // left 0 1, right 0 1
      const __m128i b = FrameWords24x2(LoadBytes(p + j * 6 + 12));  // left 2 3, right 2 3
      _mm_storeu_ps(l + j, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi64(a, b)), kv));
      _mm_storeu_ps(r + j, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi64(a, b)), kv));
    }
    return j;
  }
  const unsigned char* const pl = base[0];
  const unsigned char* const pr = base[1];
  for (; j + 6 <= n; j += 4) {
    _mm_storeu_ps(l + j, _mm_mul_ps(_mm_cvtepi32_ps(Words24x4(LoadBytes(pl + j * 3))), kv));
    _mm_storeu_ps(r + j, _mm_mul_ps(_mm_cvtepi32_ps(Words24x4(LoadBytes(pr + j * 3))), kv));
  }
  return j;
}

int32_t ScatterPacked24Avx(unsigned char* const base[2], bool interleaved,
                           const float* const source[2], float g, float M, int32_t mode, int32_t j,
                           int32_t n) {
  return mode != 0 ? ScatterIn<1>(base, interleaved, source, g, M, j, n)
                   : ScatterIn<0>(base, interleaved, source, g, M, j, n);
}

}  // namespace mse
