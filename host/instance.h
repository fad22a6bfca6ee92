// The effect instance and the operations the host paths share.
#ifndef MSE_HOST_INSTANCE_H
#define MSE_HOST_INSTANCE_H

#include <cstddef>
#include <cstdint>

#include "dsp/enhancer.h"
#include "host/presets.h"
#include "msenhancer.h"

// The host's handle. Invariants between calls: presetIndex 0 to
// kPresetCount - 1, fadeGain in [0, 1], bypassed and pendingBypass 0 or 1,
// fadeGain 1 while fadeRate is 0.
struct EffectInstance {
  uint8_t bitsPerSample;  // 16, 24 or 32
  uint8_t channels;       // samples per interleaved frame, at least 2
  uint8_t interleaved;    // nonzero: one buffer of frames
  uint32_t sampleRate;
  mse::EnhancerParams params;  // working set the enhancer is configured from
  float** inputScratch;        // two planar buffers of MAX_BLOCK_FRAMES floats
  float** outputScratch;
  mse::EnhancerState enhancer;
  int32_t bypassed;
  int32_t pendingBypass;  // what bypassed becomes at the bottom of a fade
  float fadeRate;         // gain change per second; 0 while no fade runs
  float fadeGain;
  float fadeTimeSec;  // a whole fade, down and up
  int32_t strengthPercent;
  float strengthMinDb;
  float strengthMaxDb;
  int32_t presetIndex;
};

namespace mse {

extern const float kDefaultFadeTimeSec;  // nearest float to 0.2

// The EnhancerParams of preset `index` (0 to kPresetCount - 1), not
// bypassed.
EnhancerParams PresetParams(int32_t index);

// Low four bits of index, above the last preset taken as the last. Leaves the enhancer alone.
void SelectPreset(EffectInstance* instance, int32_t index);

// ConfigureEnhancer from the working parameters at the instance's rate.
void ConfigureFromInstance(EffectInstance* instance);

// One frame of the bypass fade. While no fade runs nothing is written.
void AdvanceFade(EffectInstance* instance, float* gainOut, int32_t* scaleOut,
                 int32_t fullScale);

// Truncation toward zero that is defined for every input: NaN gives 0, values
// beyond the range give its nearest end.
int32_t TruncToInt32(float x);

// Where a channel's samples lie: frame j starts at base + j * stride bytes.
struct ChannelView {
  unsigned char* base;
  size_t stride;
};

// The two channels of an interleaved stereo frame side by side, samples of
// `bytes` bytes: the vector loops move four frames at a time between them
// and the planar scratch buffers.
inline bool Paired(const ChannelView v[2], size_t bytes) {
  return v[0].stride == 2 * bytes && v[1].stride == v[0].stride && v[1].base == v[0].base + bytes;
}

// Each channel's samples one after another (planar).
inline bool Contiguous(const ChannelView v[2], size_t bytes) {
  return v[0].stride == bytes && v[1].stride == bytes;
}

// Blocks of at most MAX_BLOCK_FRAMES frames.
int32_t ProcessFloatBlock(const ChannelView in[2], const ChannelView out[2],
                          EffectInstance* instance, int32_t frameCount);
int32_t ProcessIntegerBlock(const ChannelView in[2], const ChannelView out[2],
                            EffectInstance* instance, int32_t frameCount,
                            int32_t bytesPerSample);

// The same paths around the straightforward chain, ProcessEnhancerReference:
// what the fast chain is measured and checked against.
int32_t ProcessFloatBlockReference(const ChannelView in[2], const ChannelView out[2],
                                   EffectInstance* instance, int32_t frameCount);
int32_t ProcessIntegerBlockReference(const ChannelView in[2], const ChannelView out[2],
                                     EffectInstance* instance, int32_t frameCount,
                                     int32_t bytesPerSample);

// A chain the paths can be built around (chosen at compile time).
using EnhancerRun = void (*)(const float* const inputs[2], float* const outputs[2],
                             int32_t frameCount, EnhancerState* state);

// Allocation, replaceable so that tests can count and fail allocations.
void* EffectAllocate(size_t bytes);
void EffectRelease(void* block);

}  // namespace mse

#endif
