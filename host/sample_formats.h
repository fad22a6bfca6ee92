// Sample access at any byte address, least significant byte first.
#ifndef MSE_HOST_SAMPLE_FORMATS_H
#define MSE_HOST_SAMPLE_FORMATS_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mse {

inline float LoadFloat(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreFloat(unsigned char* p, float v) { std::memcpy(p, &v, sizeof v); }

// 16-bit: -32768..32767, returned as is.
inline int32_t Load16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Low 16 bits of w.
inline void Store16(unsigned char* p, int32_t w) {
  uint32_t u = static_cast<uint32_t>(w);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
}

// Packed 24-bit: -8388608..8388607, returned times 256 (the sample in the
// upper three bytes of a 32-bit word): -2147483648..2147483392. Reads exactly
// three bytes.
inline int32_t Load24(const unsigned char* p) {
  uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 24);
  return static_cast<int32_t>(u);
}

// w shifted right arithmetically by 8 (toward negative infinity), its low
// three bytes. Writes exactly three bytes.
inline void Store24(unsigned char* p, int32_t w) {
  int32_t s = w >> 8;
  uint32_t u = static_cast<uint32_t>(s);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
}

// Four packed 24-bit samples in twelve consecutive bytes, in the lanes of
// an SSE2 register, loaded and stored in two accesses that touch exactly
// those bytes. Same mapping as Load24 and Store24: sample k in bytes
// 3k..3k+2, lane k = s * 256; written as the low three bytes of lane k >> 8.
// SSE2 registers are little-endian, as is every host that has them.
#if defined(__SSE2__)
#define MSE_PACKED24_GROUPS 1
inline __m128i Load24x4(const unsigned char* p) {
  int32_t tail;
  std::memcpy(&tail, p + 8, sizeof tail);
  const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                       _mm_cvtsi32_si128(tail));
  // Lane k wants bytes 3k..3k+2 in its upper three bytes: x moved up by
  // k + 1 bytes, lane k taken from each.
  const __m128 a = _mm_castsi128_ps(_mm_slli_si128(x, 1));
  const __m128 b = _mm_castsi128_ps(_mm_slli_si128(x, 2));
  const __m128 c = _mm_castsi128_ps(_mm_slli_si128(x, 3));
  const __m128 d = _mm_castsi128_ps(_mm_slli_si128(x, 4));
  const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 0, 0));  // a0 a0 b1 b1
  const __m128 cd = _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 3, 2, 2));  // c2 c2 d3 d3
  const __m128i v = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm_and_si128(v, _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u)));
}

inline void Store24x4(unsigned char* p, __m128i w) {
  const __m128i s = _mm_srli_epi32(w, 8);  // the three bytes, a zero above
  // In each 64-bit half: the even lane's three bytes, the odd lane's next.
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i pairs = _mm_or_si128(_mm_and_si128(s, low32),
                                     _mm_srli_epi64(_mm_andnot_si128(low32, s), 8));
  // The upper half's six bytes right after the lower half's.
  const __m128i low64 = _mm_set_epi32(0, 0, -1, -1);
  const __m128i packed = _mm_or_si128(_mm_and_si128(pairs, low64),
                                      _mm_srli_si128(_mm_andnot_si128(low64, pairs), 2));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
  const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
  std::memcpy(p + 8, &tail, sizeof tail);
}
#endif

}  // namespace mse

#endif
