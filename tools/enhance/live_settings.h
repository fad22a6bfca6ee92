// The files of `enhance live`, in PipeWire's configuration syntax: the
// settings a user may edit (the plugin's ports and the rate pin) and the
// configuration `pipewire -c` runs the filter from, written from them.
#ifndef ENHANCE_LIVE_SETTINGS_H
#define ENHANCE_LIVE_SETTINGS_H

#include <optional>
#include <string>
#include <vector>

namespace enhance {

// One output device's own settings; what it leaves out is the default's.
struct DeviceSettings {
  std::string device;  // its node name or description
  std::optional<bool> enabled;
  std::optional<int> preset, strength;
  std::optional<double> inputGainDb;
};

struct LiveSettings {
  bool enabled = true;
  int preset = 2;
  int strength = 0;
  double inputGainDb = 0.0;
  bool ratePin = false;  // the filter at 48000 Hz, resampled on the way in and out
  std::vector<DeviceSettings> devices;
  // Programs by application.name or application.process.binary: those
  // that play straight to the device, or (appsOnly) the only ones that
  // play through the effect.
  std::vector<std::string> apps;
  bool appsOnly = false;
};

// The names of the filter's two nodes, as the configuration sets them.
constexpr const char* kLiveSinkName = "effect_input.msenhancer_live";
constexpr const char* kLiveOutputName = "effect_output.msenhancer_live";
constexpr const char* kLiveDescription = "Stereo enhancer (live)";

// Parses a settings file's text; `path` names it in errors. A setting left
// out keeps its default. `devices = { "NAME" = { enabled = false } ... }`
// holds the devices' own, `apps_left_out = [ "NAME" ... ]` or `apps_only`
// the programs'. Throws Failure "PATH:LINE: what is wrong" for
// anything else than the settings with values in range, each at most once.
LiveSettings ParseLiveSettings(const std::string& text, const std::string& path);

// The settings in force on the output device `name` (node name) described
// as `description`: the default ones with those of the first device entry
// naming it, by node name before description. `matched` is set to that
// entry's name, or empty when none names it.
LiveSettings SettingsFor(const LiveSettings& s, const std::string& name, const std::string& description,
                         std::string* matched = nullptr);

// Whether a program's stream plays through the effect under `s`'s lists,
// the names compared without regard to case.
bool PlaysThroughEffect(const LiveSettings& s, const std::string& application, const std::string& binary);

// The settings file, with a comment on each setting; ParseLiveSettings
// reads back the same values.
std::string LiveSettingsText(const LiveSettings& s);

// The configuration of the filter process (`pipewire -c FILE`): the
// filter-chain module with the plugin, its ports set from `s`; its output
// goes to `outputTarget` when that is not empty.
std::string LiveFilterConfig(const LiveSettings& s, const std::string& outputTarget);

// Writes `text` to `path` so that a reader sees the old file or the new
// one, never a part: a temporary file beside it, flushed to the disk, then
// renamed over it. A symbolic link (a dotfile manager's) stays, and the
// file it leads to is replaced so, in its own directory. Throws Failure.
void WriteFileAtomically(const std::string& path, const std::string& text);

// Numbers as the files and messages show them: the shortest decimal that
// reads back as the same value, with no exponent (a gain in the file's form),
// and -0 as 0.
std::string FormatGain(double db);
std::string FormatNumber(float value);

}  // namespace enhance

#endif
