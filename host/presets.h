// The built-in presets, the one table of them: the library loads a row's
// settings (host/instance.cpp), the tool lists them (enhance --list-presets)
// and the build writes the LV2 preset port's scale points and presets.ttl
// from the rows' labels (cmake/Presets.cmake reads this file: one row a
// line, its label first). Header-only and free of the library's types, so
// that the tool takes it without linking anything but the library.
#ifndef MSE_HOST_PRESETS_H
#define MSE_HOST_PRESETS_H

#include <cstdint>

namespace mse {

struct Preset {
  const char* label;  // as the plugin shows it, after "<number>: "
  float crossoverHz;
  float sideGainDb;
  float secondInputDb;
  float secondSideGainDb;
  float secondMixDb;
  float outputGainDb;
  float strengthMinDb;  // side gain at strength 0 %
  float strengthMaxDb;  // side gain at strength 100 %
};

// A preset's number is its place here.
inline constexpr Preset kPresets[] = {
    // label               crossover side    2nd in   2nd side 2nd mix  output strength range
    {"Wide",               300.0f, -3.0f,  -15.0f, 0.0f,   -100.0f, 0.0f, -20.0f, -1.0f},
    {"Medium",             300.0f, -10.0f, -15.0f, 0.0f,   -100.0f, 5.0f, -28.0f, -8.0f},
    {"Default",            300.0f, -13.6f, -15.5f, 0.2f,   -100.0f, 5.0f, -28.0f, -8.0f},
    {"Medium, two paths",  300.0f, -10.0f, -15.0f, -4.0f,  0.0f,    5.0f, -28.0f, -8.0f},
    {"Soft, two paths",    300.0f, -16.0f, -15.0f, -10.0f, 0.0f,    0.0f, -34.0f, -14.0f},
};

inline constexpr int32_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

// What a new instance loads.
inline constexpr int32_t kDefaultPreset = 2;
static_assert(kDefaultPreset >= 0 && kDefaultPreset < kPresetCount);

}  // namespace mse

#endif
