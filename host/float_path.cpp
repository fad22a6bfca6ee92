// 32-bit float blocks.
#include "host/instance.h"
#include "host/sample_formats.h"

namespace mse {

int32_t ProcessFloatBlock(const ChannelView in[2], const ChannelView out[2],
                          EffectInstance* instance, int32_t frameCount) {
  const int32_t mode = instance->bypassed;
  float g = instance->fadeGain;
  float* const* scratchIn = instance->inputScratch;
  for (int c = 0; c < 2; ++c) {
    float* dst = scratchIn[c];
    for (int32_t j = 0; j < frameCount; ++j) dst[j] = LoadFloat(in[c].base + j * in[c].stride);
  }
  float* const* source = scratchIn;
  if (mode == 0) {
    ProcessEnhancer(scratchIn, instance->outputScratch, frameCount, &instance->enhancer);
    source = instance->outputScratch;
  }
  for (int32_t j = 0; j < frameCount; ++j) {
    int32_t unused;
    AdvanceFade(instance, &g, &unused, 1);
    StoreFloat(out[0].base + j * out[0].stride, source[0][j] * g);
    StoreFloat(out[1].base + j * out[1].stride, source[1][j] * g);
  }
  return RESULT_OK;
}

}  // namespace mse
