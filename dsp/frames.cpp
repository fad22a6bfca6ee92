#include "dsp/frames.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mse {
namespace {

// Bit j of the result: frame i + j is a zero frame, for j < 4.
inline int ZeroFrames4(const FrameSource& in, int32_t i) {
#if defined(__SSE2__)
  if (Planar(in)) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.left + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.right + i));
    const __m128i zero = _mm_cmpeq_epi32(_mm_or_si128(l, r), _mm_setzero_si128());
    return _mm_movemask_ps(_mm_castsi128_ps(zero));
  }
  if (Interleaved(in)) {
    // Each frame's two samples ORed into its left lane.
    const __m128i f01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.left + 2 * i));
    const __m128i f23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.left + 2 * i + 4));
    const __m128 a = _mm_castsi128_ps(_mm_or_si128(f01, _mm_srli_epi64(f01, 32)));
    const __m128 b = _mm_castsi128_ps(_mm_or_si128(f23, _mm_srli_epi64(f23, 32)));
    const __m128i frames = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i zero = _mm_cmpeq_epi32(frames, _mm_setzero_si128());
    return _mm_movemask_ps(_mm_castsi128_ps(zero));
  }
#endif
  int bits = 0;
  for (int j = 0; j < 4; ++j) bits |= ZeroFrame(in, i + j) << j;
  return bits;
}

// Whether frames [i, i + 16) are all zero frames, tested in one go where
// the layout allows (false otherwise, and the caller tests fewer).
inline bool AllZero16(const FrameSource& in, int32_t i) {
#if defined(__SSE2__)
  const float* blocks[2];
  if (Planar(in)) {
    blocks[0] = in.left + i;
    blocks[1] = in.right + i;
  } else if (Interleaved(in)) {
    blocks[0] = in.left + 2 * i;
    blocks[1] = in.left + 2 * i + 16;
  } else {
    return false;
  }
  __m128i any = _mm_setzero_si128();
  for (const float* b : blocks) {
    for (int32_t j = 0; j < 16; j += 4) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)));
    }
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
#else
  (void)in;
  (void)i;
  return false;
#endif
}

}  // namespace

void CopyFrames(const FrameSource& in, const FrameSink& out, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    const float l = in.left[j * in.stride];
    const float r = in.right[j * in.stride];
    out.left[j * out.stride] = l;
    out.right[j * out.stride] = r;
  }
}

void CopyFloats(float* dst, const float* src, int32_t k) {
  int32_t j = 0;
#if defined(__SSE2__)
  for (; j + 16 <= k; j += 16) {
    const __m128 a = _mm_loadu_ps(src + j);
    const __m128 b = _mm_loadu_ps(src + j + 4);
    const __m128 c = _mm_loadu_ps(src + j + 8);
    const __m128 d = _mm_loadu_ps(src + j + 12);
    _mm_storeu_ps(dst + j, a);
    _mm_storeu_ps(dst + j + 4, b);
    _mm_storeu_ps(dst + j + 8, c);
    _mm_storeu_ps(dst + j + 12, d);
  }
  for (; j + 4 <= k; j += 4) _mm_storeu_ps(dst + j, _mm_loadu_ps(src + j));
#endif
  for (; j < k; ++j) dst[j] = src[j];
}

void WriteFrames(const FrameSink& out, const float* left, const float* right, int32_t k) {
  if (Planar(out)) {
    CopyFloats(out.left, left, k);
    CopyFloats(out.right, right, k);
    return;
  }
  int32_t j = 0;
#if defined(__SSE2__)
  if (Interleaved(out)) {
    for (; j + 4 <= k; j += 4) {
      const __m128 l = _mm_loadu_ps(left + j);
      const __m128 r = _mm_loadu_ps(right + j);
      _mm_storeu_ps(out.left + 2 * j, _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(out.left + 2 * j + 4, _mm_unpackhi_ps(l, r));
    }
  }
#endif
  for (; j < k; ++j) {
    out.left[j * out.stride] = left[j];
    out.right[j * out.stride] = right[j];
  }
}

void ReadFrames(const FrameSource& in, float* left, float* right, int32_t k) {
  if (Planar(in)) {
    CopyFloats(left, in.left, k);
    CopyFloats(right, in.right, k);
    return;
  }
  int32_t j = 0;
#if defined(__SSE2__)
  if (Interleaved(in)) {
    for (; j + 4 <= k; j += 4) {
      const __m128 f01 = _mm_loadu_ps(in.left + 2 * j);
      const __m128 f23 = _mm_loadu_ps(in.left + 2 * j + 4);
      _mm_storeu_ps(left + j, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(right + j, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
#endif
  for (; j < k; ++j) {
    left[j] = in.left[j * in.stride];
    right[j] = in.right[j * in.stride];
  }
}

int32_t ZeroRunEnd(const FrameSource& in, int32_t i, int32_t n) {
  while (i + 16 <= n && AllZero16(in, i)) i += 16;
  while (i + 4 <= n && ZeroFrames4(in, i) == 0xF) i += 4;
  while (i < n && ZeroFrame(in, i)) ++i;
  return i;
}

int32_t ZeroRunStart(const FrameSource& in, int32_t i, int32_t n) {
  if (n > i && !ZeroFrame(in, n - 1)) return n;  // the usual answer on signal
  while (n - 16 >= i && AllZero16(in, n - 16)) n -= 16;
  while (n - 4 >= i && ZeroFrames4(in, n - 4) == 0xF) n -= 4;
  while (n > i && ZeroFrame(in, n - 1)) --n;
  return n;
}

}  // namespace mse
