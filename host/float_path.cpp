// 32-bit float blocks.
#include <cstddef>
#include <cstdint>

#include "host/instance.h"
#include "host/sample_formats.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mse {
namespace {

// Host samples to the planar scratch, unchanged.
void Gather(const ChannelView in[2], float* const* scratch, int32_t n) {
  // Local copies: a store through a float pointer could otherwise change them.
  float* const dst[2] = {scratch[0], scratch[1]};
  int32_t j = 0;
#if defined(__SSE2__)
  if (Paired(in, 4)) {
    const unsigned char* p = in[0].base;
    for (; j + 4 <= n; j += 4) {
      __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p + j * 8));
      __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + j * 8 + 16));
      _mm_storeu_ps(dst[0] + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(dst[1] + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  } else if (Contiguous(in, 4)) {
    const unsigned char* const base[2] = {in[0].base, in[1].base};
    for (; j + 4 <= n; j += 4) {
      for (int c = 0; c < 2; ++c) {
        __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(base[c] + j * 4));
        _mm_storeu_ps(dst[c] + j, v);
      }
    }
  }
#endif
  for (; j < n; ++j) {
    dst[0][j] = LoadFloat(in[0].base + j * in[0].stride);
    dst[1][j] = LoadFloat(in[1].base + j * in[1].stride);
  }
}

// Frames [j0, n): output = source × g, the product in single precision.
void Scatter(float* const* source, float g, const ChannelView out[2], int32_t j0, int32_t n) {
  const float* const src[2] = {source[0], source[1]};
  int32_t j = j0;
#if defined(__SSE2__)
  const __m128 gv = _mm_set1_ps(g);
  if (Paired(out, 4)) {
    unsigned char* p = out[0].base;
    for (; j + 4 <= n; j += 4) {
      __m128 l = _mm_mul_ps(_mm_loadu_ps(src[0] + j), gv);
      __m128 r = _mm_mul_ps(_mm_loadu_ps(src[1] + j), gv);
      _mm_storeu_ps(reinterpret_cast<float*>(p + j * 8), _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(reinterpret_cast<float*>(p + j * 8 + 16), _mm_unpackhi_ps(l, r));
    }
  } else if (Contiguous(out, 4)) {
    unsigned char* const base[2] = {out[0].base, out[1].base};
    for (; j + 4 <= n; j += 4) {
      for (int c = 0; c < 2; ++c) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(src[c] + j), gv);
        _mm_storeu_ps(reinterpret_cast<float*>(base[c] + j * 4), v);
      }
    }
  }
#endif
  for (; j < n; ++j) {
    StoreFloat(out[0].base + j * out[0].stride, src[0][j] * g);
    StoreFloat(out[1].base + j * out[1].stride, src[1][j] * g);
  }
}

inline bool Apart(const unsigned char* a, const unsigned char* b, size_t bytes) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x + bytes <= y || y + bytes <= x;
}

inline bool FloatAligned(const unsigned char* p) {
  return reinterpret_cast<uintptr_t>(p) % alignof(float) == 0;
}

// Planar float buffers that the chain can work on in place of the scratch
// buffers: float-aligned, each output apart from the other channel's input
// and from the other output, and apart from its own input or the same
// buffer (the chain reads each frame before it writes it).
bool ChainCanUsePlanarBuffers(const ChannelView in[2], const ChannelView out[2], int32_t n) {
  if (!Contiguous(in, 4) || !Contiguous(out, 4)) return false;
  for (int c = 0; c < 2; ++c) {
    if (!FloatAligned(in[c].base) || !FloatAligned(out[c].base)) return false;
  }
  const size_t bytes = static_cast<size_t>(n) * 4;
  for (int c = 0; c < 2; ++c) {
    if (out[c].base != in[c].base && !Apart(out[c].base, in[c].base, bytes)) return false;
    if (!Apart(out[c].base, in[1 - c].base, bytes)) return false;
  }
  return Apart(out[0].base, out[1].base, bytes);
}

// Interleaved stereo float frames likewise: aligned, and the output the
// same frames as the input or apart from them.
bool ChainCanUseInterleavedBuffers(const ChannelView in[2], const ChannelView out[2],
                                   int32_t n) {
  if (!Paired(in, 4) || !Paired(out, 4)) return false;
  if (!FloatAligned(in[0].base) || !FloatAligned(out[0].base)) return false;
  return out[0].base == in[0].base || Apart(out[0].base, in[0].base, static_cast<size_t>(n) * 8);
}

// kFrames: the chain also takes interleaved frames (ProcessEnhancerFrames).
template <EnhancerRun kRun, bool kFrames>
int32_t FloatBlock(const ChannelView in[2], const ChannelView out[2], EffectInstance* instance,
                   int32_t frameCount) {
  const int32_t mode = instance->bypassed;
  // Processing at gain 1 (no fade runs) multiplies nothing: where the host's
  // buffers allow, the chain reads and writes them directly (the fast chain
  // also interleaved frames). It reads each frame before it writes it, and
  // so does its copy under the enhancer's own bypass.
  if (mode == 0 && instance->fadeRate == 0.0f) {
    const float* src[2] = {reinterpret_cast<const float*>(in[0].base),
                           reinterpret_cast<const float*>(in[1].base)};
    float* dst[2] = {reinterpret_cast<float*>(out[0].base), reinterpret_cast<float*>(out[1].base)};
    // Interleaved first: its test is the shorter, and no buffers pass both.
    if constexpr (kFrames) {
      if (ChainCanUseInterleavedBuffers(in, out, frameCount)) {
        ProcessEnhancerFrames({src[0], src[1], 2}, {dst[0], dst[1], 2}, frameCount,
                              &instance->enhancer);
        return RESULT_OK;
      }
    }
    if (ChainCanUsePlanarBuffers(in, out, frameCount)) {
      kRun(src, dst, frameCount, &instance->enhancer);
      return RESULT_OK;
    }
  }
  float g = instance->fadeGain;
  float* const* scratchIn = instance->inputScratch;
  Gather(in, scratchIn, frameCount);
  float* const* source = scratchIn;
  if (mode == 0) {
    kRun(scratchIn, instance->outputScratch, frameCount, &instance->enhancer);
    source = instance->outputScratch;
  }
  // Frame by frame while a fade runs; once it is over (or if none runs) the
  // gain stands still for the rest of the block.
  int32_t j = 0;
  for (; j < frameCount && instance->fadeRate != 0.0f; ++j) {
    int32_t unused;
    AdvanceFade(instance, &g, &unused, 1);
    StoreFloat(out[0].base + j * out[0].stride, source[0][j] * g);
    StoreFloat(out[1].base + j * out[1].stride, source[1][j] * g);
  }
  Scatter(source, g, out, j, frameCount);
  return RESULT_OK;
}

}  // namespace

int32_t ProcessFloatBlock(const ChannelView in[2], const ChannelView out[2],
                          EffectInstance* instance, int32_t frameCount) {
  return FloatBlock<ProcessEnhancer, true>(in, out, instance, frameCount);
}

int32_t ProcessFloatBlockReference(const ChannelView in[2], const ChannelView out[2],
                                   EffectInstance* instance, int32_t frameCount) {
  return FloatBlock<ProcessEnhancerReference, false>(in, out, instance, frameCount);
}

}  // namespace mse
