#include "presets.h"

#include "msenhancer.h"

namespace enhance {

bool ListPresets(std::FILE* out) {
  EffectInstance* fx = InitEffect(32, 2, 1, 48000);
  if (!fx) return false;
  std::fprintf(out,
               "preset  name               crossover  side gain  2nd input  2nd side  2nd mix  output  "
               "strength range  strength\n");
  for (int i = 0; i < kPresetCount; ++i) {
    const mse::Preset& p = kPresets[i];
    const int32_t index = i;
    SetParam(fx, PARAM_PRESET, &index);
    std::fprintf(out,
                 "%6d  %-17s  %6.0f Hz  %6.1f dB  %6.1f dB  %5.1f dB  %4.0f dB  %3.0f dB  "
                 "%4.0f to %3.0f dB  %5d %%%s\n",
                 static_cast<int>(GetParam(fx, PARAM_PRESET)), p.label, p.crossoverHz, p.sideGainDb,
                 p.secondInputDb, p.secondSideGainDb, p.secondMixDb, p.outputGainDb,
                 p.strengthMinDb, p.strengthMaxDb, static_cast<int>(GetParam(fx, PARAM_STRENGTH)),
                 i == kDefaultPreset ? "  (default)" : "");
  }
  Deallocate(fx);
  return true;
}

}  // namespace enhance
