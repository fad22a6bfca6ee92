// The five built-in presets. The library keeps its preset table to itself:
// GetParam reads back only the preset number and the strength, so the
// parameters are repeated here for display.
#ifndef ENHANCE_PRESETS_H
#define ENHANCE_PRESETS_H

#include <cstdio>

namespace enhance {

struct PresetInfo {
  const char* name;  // as the plugin shows it
  double crossoverHz;
  double sideGainDb;
  double secondInputDb;
  double secondSideGainDb;
  double secondMixDb;
  double outputGainDb;
  double strengthMinDb;  // side gain at strength 0 %
  double strengthMaxDb;  // side gain at strength 100 %
};

constexpr int kPresetCount = 5;
constexpr int kDefaultPreset = 2;
extern const PresetInfo kPresets[kPresetCount];

// Prints the table with the strength each preset loads, as the library
// reports it. Returns false if the library could not be instantiated.
bool ListPresets(std::FILE* out);

}  // namespace enhance

#endif
