// `enhance live`: the effect on the desktop's output, as a PipeWire filter
// process of its own. Each function is one of its commands, as the command
// line gives it (live_command.cpp); each returns the exit status and throws
// Failure.
#ifndef ENHANCE_LIVE_H
#define ENHANCE_LIVE_H

#include <optional>
#include <string>

#include "live_pipewire.h"
#include "live_settings.h"

namespace enhance {

// The ports a command names; the others keep what they are.
struct GivenPorts {
  std::optional<int> preset, strength;
  std::optional<double> inputGain;
  std::optional<bool> enabled;

  bool Any() const { return preset || strength || inputGain || enabled; }
  void ApplyTo(LiveSettings& s) const {
    if (enabled) s.enabled = *enabled;
    if (preset) s.preset = *preset;
    if (strength) s.strength = *strength;
    if (inputGain) s.inputGainDb = *inputGain;
  }
  // In the order the filter takes them best: the preset, which restarts
  // the filters, last.
  Controls ToControls() const {
    Controls c;
    if (enabled) c.emplace_back("mse:enabled", *enabled ? 1.0f : 0.0f);
    if (strength) c.emplace_back("mse:strength", static_cast<float>(*strength));
    if (inputGain) c.emplace_back("mse:input_gain", static_cast<float>(*inputGain));
    if (preset) c.emplace_back("mse:preset", static_cast<float>(*preset));
    return c;
  }
};

int LiveOn(const GivenPorts& given, std::optional<bool> ratePin);
int LiveSet(const GivenPorts& given, const std::optional<std::string>& device);
int LiveToggle();
int LiveStatus();
int LiveOff();
// What `live on` starts: the filter process (the user unit's command), and
// without the unit the background process that runs it again.
int LiveFilter(const std::string& config);
int LiveSupervise(const std::string& config);

}  // namespace enhance

#endif
