// Processed and bypassed samples as integer words, one at a time and four
// at a time. Internal linkage: the AVX-compiled conversions use these too,
// and must define nothing that the rest of the library could pick up.
#ifndef MSE_HOST_INTEGER_WORDS_H
#define MSE_HOST_INTEGER_WORDS_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace mse {
namespace {

// Limiter: compare against 0.99 in double, replace with the nearest float.
// No float lies strictly between the two, so the limiter is a clamp to
// +-0.99000001 that lets NaN through.
const double kLimit = 0.99;
const float kLimited = 0.99000001f;

// Processed sample: limited to +-0.99000001, scaled by M, truncated. A NaN
// (possible only with extreme parameters) is written as 0.
inline int32_t Limited(float x, float M) {
  if (static_cast<double>(x) > kLimit) x = kLimited;
  if (static_cast<double>(x) < -kLimit) x = -kLimited;
  if (x != x) return 0;
  return static_cast<int32_t>(x * M);
}

// Bypassed samples are whole numbers on the integer scale and g <= 1, so
// the product stays inside int32.
inline int32_t Word(float x, float g, float M, int32_t mode) {
  return mode != 0 ? static_cast<int32_t>(x * g) : Limited(x, M);
}

#if defined(__SSE2__)
// Four samples at once, the same operations as Word.
inline __m128i Words(__m128 x, __m128 g, __m128 M, int32_t mode) {
  if (mode != 0) return _mm_cvttps_epi32(_mm_mul_ps(x, g));
  // A NaN comes out of min and max as kLimited and is masked to 0; every
  // other x is limited as by Limited. (In this order each operation
  // overwrites x, where the other order needs copies.)
  const __m128i number = _mm_castps_si128(_mm_cmpord_ps(x, x));
  x = _mm_min_ps(x, _mm_set1_ps(kLimited));
  x = _mm_max_ps(x, _mm_set1_ps(-kLimited));
  return _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(x, M)), number);
}
#elif defined(__wasm_simd128__)
// Four samples at once, the same operations as Word. The pseudo-minimum and
// -maximum (b < a ? b : a, a < b ? b : a) let a NaN through, which the
// saturating truncation writes as 0.
inline v128_t Words(v128_t x, v128_t g, v128_t M, int32_t mode) {
  if (mode != 0) return wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(x, g));
  x = wasm_f32x4_pmin(x, wasm_f32x4_splat(kLimited));
  x = wasm_f32x4_pmax(x, wasm_f32x4_splat(-kLimited));
  return wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(x, M));
}
#endif

}  // namespace
}  // namespace mse

#endif
