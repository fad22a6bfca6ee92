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

// Packed 24-bit samples in SSE2 registers, with the mapping of Load24 and
// Store24: a word is s * 256, written as the low three bytes of word >> 8.
// Samples go two by two, a pair's six bytes in the low six of a quadword.
// The Over forms read or write two bytes after their pairs, the caller's
// to allow (and, for a store, to write again); the others touch exactly
// the pairs' bytes. SSE2 registers are little-endian, as is every
// host that has them.
#if defined(__SSE2__)
// The upper quadword to p; movhps has no alignment requirement (a store
// through a double* would say otherwise).
inline void StoreHigh(unsigned char* p, __m128i x) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(x));
}

// Pairs 0 and 1 at p (bytes 0..5 and 6..11) in quadwords 0 and 1.
inline __m128i LoadPairs24Over(const unsigned char* p) {
  const __m128 pair0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm_castps_si128(_mm_loadh_pi(pair0, reinterpret_cast<const __m64*>(p + 6)));
}

inline __m128i LoadPairs24(const unsigned char* p) {
  int32_t tail;
  std::memcpy(&tail, p + 8, sizeof tail);
  const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                       _mm_cvtsi32_si128(tail));
  return _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
}

// The words of the pairs' first samples in lanes 0 and 2 (1 and 3 hold
// other bytes); shifted by 16, their second samples in lanes 1 and 3 save
// for the low byte.
inline __m128i FirstsOfPairs24(__m128i pairs) { return _mm_slli_epi64(pairs, 8); }

// Four samples in order: lane k the word of sample k.
inline __m128i Unpack24x4(__m128i pairs) {
  const __m128i even = _mm_and_si128(FirstsOfPairs24(pairs), _mm_set_epi32(0, -1, 0, -1));
  const __m128i odd = _mm_and_si128(_mm_slli_epi64(pairs, 16), _mm_set_epi32(-256, 0, -256, 0));
  return _mm_or_si128(even, odd);
}

// Four pairs (interleaved stereo frames) split by position: the words of
// samples 0, 2, 4, 6 and of samples 1, 3, 5, 7.
inline void Split24x8(__m128i pairs01, __m128i pairs23, __m128i* firsts, __m128i* seconds) {
  *firsts = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(FirstsOfPairs24(pairs01)),
                                            _mm_castsi128_ps(FirstsOfPairs24(pairs23)),
                                            _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128 seconds01 = _mm_castsi128_ps(_mm_slli_epi64(pairs01, 16));
  const __m128 seconds23 = _mm_castsi128_ps(_mm_slli_epi64(pairs23, 16));
  *seconds =
      _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(seconds01, seconds23, _MM_SHUFFLE(3, 1, 3, 1))),
                    _mm_set1_epi32(-256));  // 0xFFFFFF00
}

// Words (a, b, c, d) as pairs (a, b) and (c, d), zeros in the top two
// bytes of each quadword.
inline __m128i PackPairs24(__m128i w) {
  const __m128i first =
      _mm_and_si128(_mm_srli_epi64(w, 8), _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
  const __m128i second =
      _mm_and_si128(_mm_srli_epi64(w, 16), _mm_set_epi32(0xFFFF, -16777216, 0xFFFF, -16777216));
  return _mm_or_si128(first, second);
}

// Words of samples 0, 2, 4, 6 (firsts) and 1, 3, 5, 7 (seconds) as pairs:
// pairs 0 and 2 in the first result, 1 and 3 in the second, each as
// PackPairs24 gives them.
inline void JoinPairs24x8(__m128i firsts, __m128i seconds, __m128i* pairs02, __m128i* pairs13) {
  const __m128i lowSecond = _mm_set_epi32(0, -256, 0, -256);  // 0xFFFFFF00
  const __m128i highSecond = _mm_set_epi32(0xFFFF, -16777216, 0xFFFF, -16777216);
  *pairs02 = _mm_or_si128(_mm_srli_epi64(_mm_slli_epi64(firsts, 32), 40),
                          _mm_slli_epi64(_mm_and_si128(seconds, lowSecond), 16));
  *pairs13 = _mm_or_si128(_mm_srli_epi64(firsts, 40),
                          _mm_and_si128(_mm_srli_epi64(seconds, 16), highSecond));
}

// Pairs 0 and 2 (pairs02) and 1 and 3 (pairs13), as JoinPairs24x8 gives
// them, to their 24 bytes at p.
inline void StorePairs24x4Over(unsigned char* p, __m128i pairs02, __m128i pairs13) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), pairs02);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 6), pairs13);
  StoreHigh(p + 12, pairs02);
  StoreHigh(p + 18, pairs13);
}

inline void StorePairs24Over(unsigned char* p, __m128i pairs) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), pairs);
  StoreHigh(p + 6, pairs);
}

inline void StorePairs24(unsigned char* p, __m128i pairs) {
  // The upper pair's six bytes right after the lower pair's.
  const __m128i upper = _mm_slli_si128(_mm_srli_si128(pairs, 8), 6);
  const __m128i packed = _mm_or_si128(_mm_move_epi64(pairs), upper);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
  const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
  std::memcpy(p + 8, &tail, sizeof tail);
}
#endif

}  // namespace mse

#endif
