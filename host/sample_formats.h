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
// an SSE2 register. Same mapping as Load24 and Store24: sample k in bytes
// 3k..3k+2, lane k = s * 256; written as the low three bytes of lane k >> 8.
// Load24x4 and Store24x4 touch exactly those twelve bytes (in two
// accesses); the Over forms read or write sixteen, the four after the
// group being the caller's to allow (and, for a store, to write again).
// SSE2 registers are little-endian, as is every host that has them.
#if defined(__SSE2__)
inline __m128i Unpack24x4(__m128i x) {
  // Samples 2 and 3 into the upper half, so that each half starts with
  // the six bytes of two samples ...
  const __m128i halves = _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
  // ... and becomes their two words.
  const __m128i even = _mm_and_si128(_mm_slli_epi64(halves, 8), _mm_set_epi32(0, -1, 0, -1));
  const __m128i odd = _mm_and_si128(_mm_slli_epi64(halves, 16),
                                    _mm_set_epi32(-256, 0, -256, 0));  // 0xFFFFFF00
  return _mm_or_si128(even, odd);
}

inline __m128i Load24x4(const unsigned char* p) {
  int32_t tail;
  std::memcpy(&tail, p + 8, sizeof tail);
  return Unpack24x4(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                       _mm_cvtsi32_si128(tail)));
}

inline __m128i Load24x4Over(const unsigned char* p) {
  return Unpack24x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The twelve bytes in the low part, zeros above.
inline __m128i Pack24x4(__m128i w) {
  // In each half, the two words' upper three bytes side by side ...
  const __m128i even = _mm_and_si128(_mm_srli_epi64(w, 8), _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
  const __m128i odd = _mm_and_si128(_mm_srli_epi64(w, 16),
                                    _mm_set_epi32(0xFFFF, -16777216, 0xFFFF, -16777216));
  const __m128i pairs = _mm_or_si128(even, odd);
  // ... and the upper half's six bytes right after the lower half's.
  const __m128i upper = _mm_slli_si128(_mm_srli_si128(pairs, 8), 6);
  return _mm_or_si128(_mm_move_epi64(pairs), upper);
}

inline void Store24x4(unsigned char* p, __m128i w) {
  const __m128i packed = Pack24x4(w);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
  const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
  std::memcpy(p + 8, &tail, sizeof tail);
}

inline void Store24x4Over(unsigned char* p, __m128i w) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Pack24x4(w));
}
#endif

}  // namespace mse

#endif
