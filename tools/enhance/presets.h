// The built-in presets as the tool shows them. GetParam reads back only the
// preset number and the strength, so the settings come from the presets'
// table (host/presets.h), the same the library loads.
#ifndef ENHANCE_PRESETS_H
#define ENHANCE_PRESETS_H

#include <cstdio>

#include "host/presets.h"

namespace enhance {

using mse::kDefaultPreset;
using mse::kPresetCount;
using mse::kPresets;

// Prints the table with the strength each preset loads, as the library
// reports it. Returns false if the library could not be instantiated.
bool ListPresets(std::FILE* out);

}  // namespace enhance

#endif
