// The six entry points.
#if defined(MSE_TEST_SEAMS)
#include <cstdlib>
#endif

#include "host/export.h"
#include "host/fp_environment.h"
#include "host/instance.h"

using mse::ChannelView;

namespace {

bool ValidBits(uint8_t bitsPerSample) {
  return bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

void ResetFade(EffectInstance* instance) {
  instance->bypassed = 0;
  instance->fadeRate = 0.0f;
  instance->fadeGain = 1.0f;
  instance->fadeTimeSec = mse::kDefaultFadeTimeSec;
  instance->pendingBypass = 0;
}

// Channel 0's buffers, channel 1's, then the pointer arrays; whatever is
// still null (after a failed allocation) is skipped.
void FreeScratch(EffectInstance* instance) {
  for (int c = 0; c < 2; ++c) {
    if (instance->inputScratch != nullptr) mse::EffectRelease(instance->inputScratch[c]);
    if (instance->outputScratch != nullptr) mse::EffectRelease(instance->outputScratch[c]);
  }
  mse::EffectRelease(instance->inputScratch);
  mse::EffectRelease(instance->outputScratch);
}

bool AllocateScratch(EffectInstance* instance) {
  const size_t bytes = MAX_BLOCK_FRAMES * sizeof(float);
  instance->inputScratch = static_cast<float**>(mse::EffectAllocate(2 * sizeof(float*)));
  if (instance->inputScratch == nullptr) return false;
  instance->inputScratch[0] = instance->inputScratch[1] = nullptr;
  instance->outputScratch = static_cast<float**>(mse::EffectAllocate(2 * sizeof(float*)));
  if (instance->outputScratch == nullptr) return false;
  instance->outputScratch[0] = instance->outputScratch[1] = nullptr;
  for (int c = 0; c < 2; ++c) {
    instance->inputScratch[c] = static_cast<float*>(mse::EffectAllocate(bytes));
    if (instance->inputScratch[c] == nullptr) return false;
    instance->outputScratch[c] = static_cast<float*>(mse::EffectAllocate(bytes));
    if (instance->outputScratch[c] == nullptr) return false;
  }
  return true;
}

// Channel c of frame 0 and the distance between frames, in bytes.
void Views(const void* buffer, const EffectInstance* instance, size_t bytesPerSample,
           ChannelView views[2]) {
  if (instance->interleaved != 0) {
    unsigned char* base = static_cast<unsigned char*>(const_cast<void*>(buffer));
    for (int c = 0; c < 2; ++c) {
      views[c].base = base + c * bytesPerSample;
      views[c].stride = instance->channels * bytesPerSample;
    }
  } else {
    void* const* channels = static_cast<void* const*>(buffer);
    for (int c = 0; c < 2; ++c) {
      views[c].base = static_cast<unsigned char*>(channels[c]);
      views[c].stride = bytesPerSample;
    }
  }
}

// Test builds only: MSE_TEST_LANES in the environment names the encoding
// every new instance runs (LaneEncodingName's names, "none" for the
// straightforward chain), so that the whole pipeline's tests run each
// encoding the processor has; a name that is not one, or an encoding this
// processor lacks, fails the instance.
bool ChooseLanes(EffectInstance* instance) {
  mse::ChooseLaneEncoding(&instance->enhancer);
#if defined(MSE_TEST_SEAMS)
  const char* name = std::getenv("MSE_TEST_LANES");
  if (name == nullptr) return true;
  mse::LaneEncoding pinned;
  if (!mse::LaneEncodingNamed(name, &pinned) || !mse::LaneEncodingAvailable(pinned)) return false;
  instance->enhancer.lanes = pinned;
#endif
  return true;
}

}  // namespace

MSE_EXPORT EffectInstance* MSE_CALL InitEffect(uint8_t bitsPerSample, uint8_t channels,
                                               uint8_t interleaved, uint32_t sampleRate) {
  if (!ValidBits(bitsPerSample) || channels != 2) return nullptr;
  mse::ScopedFpEnvironment fp;
  auto* instance = static_cast<EffectInstance*>(mse::EffectAllocate(sizeof(EffectInstance)));
  if (instance == nullptr) return nullptr;
  instance->interleaved = interleaved;
  instance->bitsPerSample = bitsPerSample;
  instance->channels = 2;
  instance->sampleRate = sampleRate;
  mse::SelectPreset(instance, mse::kDefaultPreset);
  instance->inputScratch = nullptr;
  instance->outputScratch = nullptr;
  if (!ChooseLanes(instance)) {
    mse::EffectRelease(instance);
    return nullptr;
  }
  mse::ConfigureFromInstance(instance);
  ResetFade(instance);
  if (!AllocateScratch(instance)) {
    FreeScratch(instance);
    mse::EffectRelease(instance);
    return nullptr;
  }
  return instance;
}

MSE_EXPORT int32_t MSE_CALL ReinitEffect(EffectInstance* instance, uint8_t bitsPerSample,
                                         uint8_t channels, uint8_t interleaved,
                                         uint32_t sampleRate) {
  // Anything else would make later blocks step outside the host's buffers.
  if (!ValidBits(bitsPerSample) || channels < 2) return RESULT_UNSUPPORTED;
  mse::ScopedFpEnvironment fp;
  instance->sampleRate = sampleRate;
  instance->bitsPerSample = bitsPerSample;
  instance->channels = channels;
  instance->interleaved = interleaved;
  mse::ConfigureFromInstance(instance);
  ResetFade(instance);
  return RESULT_OK;
}

MSE_EXPORT int32_t MSE_CALL Deallocate(EffectInstance* instance) {
  if (instance == nullptr) return RESULT_OK;
  FreeScratch(instance);
  mse::EffectRelease(instance);
  return RESULT_OK;
}

MSE_EXPORT int32_t MSE_CALL Process(const void* inputBuffer, void* outputBuffer,
                                    EffectInstance* instance, uint16_t frameCount) {
  const int32_t bytesPerSample = instance->bitsPerSample / 8;
  const size_t b = bytesPerSample == 2 || bytesPerSample == 3 ? bytesPerSample : 4;
  if (frameCount == 0) return RESULT_OK;
  mse::ScopedFpEnvironment fp;
  ChannelView in[2], out[2];
  Views(inputBuffer, instance, b, in);
  Views(outputBuffer, instance, b, out);
  // Longer blocks run as consecutive blocks of at most MAX_BLOCK_FRAMES.
  int32_t remaining = frameCount;
  while (remaining > 0) {
    int32_t n = remaining < MAX_BLOCK_FRAMES ? remaining : MAX_BLOCK_FRAMES;
    if (b == 4) {
      mse::ProcessFloatBlock(in, out, instance, n);
    } else {
      mse::ProcessIntegerBlock(in, out, instance, n, bytesPerSample);
    }
    remaining -= n;
    if (remaining == 0) break;
    for (int c = 0; c < 2; ++c) {
      in[c].base += n * in[c].stride;
      out[c].base += n * out[c].stride;
    }
  }
  return RESULT_OK;
}
