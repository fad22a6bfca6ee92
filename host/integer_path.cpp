// 16-bit and packed 24-bit integer blocks.
#include "host/instance.h"
#include "host/sample_formats.h"

namespace mse {
namespace {

// Nearest float to 1/32767 (0x38000100): -32768..32767 to -1.0000305..1.
const float kScale16 = 3.05185094e-05f;
// 2^-31 (0x30000000): -2147483648..2147483392 to -1..0.99999988, exactly s / 8388608.
const float kScale24 = 4.65661287e-10f;
const int32_t kFullScale16 = 32767;
const float kFullScale24 = 2147483648.0f;
// Limiter: compare against 0.99 in double, replace with the nearest float.
const double kLimit = 0.99;
const float kLimited = 0.99000001f;

// Whole part of 0 <= x <= 2^31, kept in float.
float WholePart(float x) {
  if (x >= 8388608.0f) return x;  // 2^23 and above: already whole
  return static_cast<float>(static_cast<int32_t>(x));
}

template <int32_t kBytes>
void Gather(const ChannelView in[2], float* const* scratch, int32_t n, int32_t mode) {
  const float k = kBytes == 2 ? kScale16 : kScale24;
  for (int c = 0; c < 2; ++c) {
    float* dst = scratch[c];
    for (int32_t j = 0; j < n; ++j) {
      const unsigned char* p = in[c].base + j * in[c].stride;
      int32_t v = kBytes == 2 ? Load16(p) : Load24(p);
      float x = static_cast<float>(v);
      dst[j] = mode == 0 ? x * k : x;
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

// Processed sample: limited to +-0.99000001, scaled by M, truncated. A NaN
// (possible only with extreme parameters) is written as 0.
inline int32_t Limited(float x, float M) {
  if (static_cast<double>(x) > kLimit) x = kLimited;
  if (static_cast<double>(x) < -kLimit) x = -kLimited;
  if (x != x) return 0;
  return static_cast<int32_t>(x * M);
}

template <int32_t kBytes>
void Scatter(const ChannelView out[2], float* const* source, EffectInstance* instance,
             int32_t n, int32_t mode) {
  float g = 1.0f;
  int32_t M16 = kFullScale16;
  float M = kBytes == 2 ? static_cast<float>(kFullScale16) : kFullScale24;
  for (int32_t j = 0; j < n; ++j) {
    if (kBytes == 2) {
      AdvanceFade(instance, &g, &M16, kFullScale16);
      M = static_cast<float>(M16);
    } else {
      int32_t unused;
      AdvanceFade(instance, &g, &unused, 1);
      M = WholePart(kFullScale24 * g);
    }
    float x0 = source[0][j];
    float x1 = source[1][j];
    int32_t w0, w1;
    if (mode != 0) {
      // Bypassed samples are whole numbers on the integer scale, g <= 1.
      w0 = static_cast<int32_t>(x0 * g);
      w1 = static_cast<int32_t>(x1 * g);
    } else {
      w0 = Limited(x0, M);
      w1 = Limited(x1, M);
    }
    Store(out[0].base + j * out[0].stride, w0, kBytes);
    Store(out[1].base + j * out[1].stride, w1, kBytes);
  }
}

template <int32_t kBytes>
void RunBlock(const ChannelView in[2], const ChannelView out[2], EffectInstance* instance,
              int32_t n) {
  const int32_t mode = instance->bypassed;
  Gather<kBytes>(in, instance->inputScratch, n, mode);
  float* const* source = instance->inputScratch;
  if (mode == 0) {
    ProcessEnhancer(instance->inputScratch, instance->outputScratch, n, &instance->enhancer);
    source = instance->outputScratch;
  }
  Scatter<kBytes>(out, source, instance, n, mode);
}

}  // namespace

int32_t ProcessIntegerBlock(const ChannelView in[2], const ChannelView out[2],
                            EffectInstance* instance, int32_t frameCount,
                            int32_t bytesPerSample) {
  if (bytesPerSample == 2) {
    RunBlock<2>(in, out, instance, frameCount);
  } else {
    RunBlock<3>(in, out, instance, frameCount);
  }
  return RESULT_OK;
}

}  // namespace mse
