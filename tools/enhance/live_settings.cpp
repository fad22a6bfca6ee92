/*
 * Turns the settings text into LiveSettings and back, and writes the PipeWire configuration the
 * filter runs from. Reader splits the text into words and counts lines; ParseEntries takes keys
 * and values from it and passes lists to ParseApps and ParseDevices, which calls ParseEntries
 * again for each device's braces. They all advance the same Reader, so each has to consume its own
 * closing bracket. The first mistake throws a Failure with path and line, and no partly read
 * settings are returned. SettingsFor then lays one device's values over the general ones.
 */
#include "live_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "failure.h"
#include "json_string.h"
#include "pending_file.h"

namespace enhance {

namespace {

// PipeWire's configuration syntax, as far as a flat list of settings goes:
// `key = value` or `key: value`, keys and values bare words or quoted
// strings, commas and white space between them, # to the end of a line a
// comment. Braces and brackets have no place in the settings.
class Reader {
 public:
  Reader(const std::string& text, const std::string& path) : text_(text), path_(path) {}

  // The next word or quoted string; false at the end. `line` is its line.
  bool Next(std::string& word, int& line) {
    SkipSpace();
    if (pos_ >= text_.size()) return false;
    // Taken after the skip, so it is the line the word starts on; ParseEntries compares it with
    // the key's line.
    line = line_;
    const char c = text_[pos_];
    // Callers Take the brackets they expect before calling Next, so one met here is out of place.
    if (c == '{' || c == '[' || c == '}' || c == ']')
      Fail(line, std::string("'") + c + "': the settings are plain `name = value` lines");
    if (c == '=' || c == ':') Fail(line, std::string("'") + c + "' without a name before it");
    word.clear();
    if (c == '"') {
      for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
        if (text_[pos_] == '\n') Fail(line, "a quoted string runs to the end of the line");
        // A backslash makes the next character literal, whatever it is: "a\"b" reads as a"b, and
        // the escaped quote does not end the string.
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
        word += text_[pos_];
      }
      if (pos_ >= text_.size()) Fail(line, "a quoted string runs to the end of the file");
      ++pos_;
      return true;
    }
    while (pos_ < text_.size() && !std::strchr(" \t\r\n,#=:{}[]\"", text_[pos_])) word += text_[pos_++];
    return true;
  }

  // Takes the brace `c` if it comes next.
  bool Take(char c) {
    // Without a match only white space and comments are passed, so the caller can go on to Next
    // and lose no word.
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Skips a `=` or `:` after a key, if there is one.
  void SkipSeparator() {
    SkipSpace();
    if (pos_ < text_.size() && (text_[pos_] == '=' || text_[pos_] == ':')) ++pos_;
  }

  // Never returns, so the code after a failed check can count on the check having held.
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw Failure(path_ + ":" + std::to_string(line),
                  what + "; correct it, or remove the file to start from the defaults");
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
        ++pos_;
      } else {
        return;
      }
    }
  }

  // Both are references: the caller's strings have to outlive the Reader.
  const std::string& text_;
  const std::string& path_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// A number as the file shows one: an optional minus, digits, and optionally
// a point and more digits ("-6.5"; no exponent, plus sign, hexadecimal or
// white space). -0 reads as 0.
bool ParseNumber(const std::string& word, double& value) {
  // For "-6.5", i starts at 1, the first digits() moves it to 2, the point to 3 and the second
  // digits() to 4, the word's length. "-" and ".5" fail at the first digits().
  std::size_t i = !word.empty() && word[0] == '-' ? 1 : 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  // The comma steps over the point before digits are asked for, so "6." is refused.
  if (i < word.size() && word[i] == '.' && (++i, !digits())) return false;
  if (i != word.size()) return false;
  // The shape is checked first because from_chars alone would also take "1e3" or "inf". It ignores
  // the locale, so the point stays a point. Digits too many for a double come back as an error and
  // are refused.
  const auto [end, e] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (e != std::errc() || !std::isfinite(value)) return false;
  value += 0.0;  // -0 + 0 is +0
  return true;
}

}  // namespace

namespace {

// The entries of the top level (`device` null) or of one device's braces,
// up to the end of the file or the device's closing brace.
void ParseEntries(Reader& r, int openLine, DeviceSettings* device, LiveSettings& s);

// `[ "NAME" ... ]`, after the key.
void ParseApps(Reader& r, int line, const std::string& key, std::vector<std::string>& apps) {
  if (!r.Take('[')) r.Fail(line, "'" + key + "' takes [ \"APPLICATION\" ... ]");
  std::string name;
  int nameLine = 0;
  // The ']' is tried before each word because Next fails on a bracket. Commas between names count
  // as white space, so they are optional.
  while (!r.Take(']')) {
    if (!r.Next(name, nameLine)) r.Fail(line, "'" + key + "' has no closing ']'");
    if (name.empty()) r.Fail(nameLine, "'" + key + "' names an application \"\"");
    apps.push_back(name);
  }
}

// `devices = { "NAME" = { SETTINGS } ... }`, after the key.
void ParseDevices(Reader& r, int line, LiveSettings& s) {
  if (!r.Take('{')) r.Fail(line, "'devices' takes { \"DEVICE\" = { SETTINGS } ... }");
  std::string name;
  int nameLine = 0;
  while (!r.Take('}')) {
    if (!r.Next(name, nameLine)) r.Fail(line, "'devices' has no closing '}'");
    // SettingsFor stops at the first match, so a second entry of the same name would have no
    // effect; it is refused instead.
    for (const auto& d : s.devices)
      if (d.device == name) r.Fail(nameLine, "the device '" + name + "' is given twice");
    r.SkipSeparator();
    if (!r.Take('{')) r.Fail(nameLine, "the device '" + name + "' takes { SETTINGS }");
    DeviceSettings d;
    d.device = name;
    // This call consumes the device's own '}', so the '}' the loop looks for is the one that
    // closes the whole list. The name's line goes along for the message about a missing brace.
    ParseEntries(r, nameLine, &d, s);
    s.devices.push_back(d);
  }
}

void ParseEntries(Reader& r, int openLine, DeviceSettings* device, LiveSettings& s) {
  // One set for each call: a device may set a key that the top level also sets, but neither may
  // set it twice.
  std::set<std::string> seen;
  std::string key, value;
  int line = 0, valueLine = 0;
  for (;;) {
    // Only a device's entries end at a brace. At the top level a stray '}' goes on to Next, which
    // fails with its line.
    if (device && r.Take('}')) return;
    if (!r.Next(key, line)) {
      if (device) r.Fail(openLine, "the settings of the device '" + device->device + "' have no closing '}'");
      return;
    }
    if (!seen.insert(key).second) r.Fail(line, "'" + key + "' is set twice");
    r.SkipSeparator();
    if (!device && key == "devices") {
      ParseDevices(r, line, s);
      continue;
    }
    if (!device && (key == "apps_left_out" || key == "apps_only")) {
      // After `apps_only = [ mpv ]` the list is not empty, so apps_left_out fails here. An empty
      // first list leaves both tests false, and the other key may still follow.
      if (!s.apps.empty() || s.appsOnly) r.Fail(line, "give apps_left_out or apps_only, not both");
      ParseApps(r, line, key, s.apps);
      s.appsOnly = key == "apps_only" && !s.apps.empty();  // an empty list lets every program in
      continue;
    }
    // The value must stand on its key's line. Otherwise `preset =` followed by a line `strength =
    // 50` would take "strength" as the preset's value.
    if (!r.Next(value, valueLine) || valueLine != line) r.Fail(line, "'" + key + "' has no value");
    double number = 0;
    const bool isNumber = ParseNumber(value, number);
    // The range is checked before the cast, so the int always holds the number. The test is on the
    // value, not the spelling: "3.0" gives 3, "3.5" is refused. A word that is no number fails
    // first, so the 0 left in `number` is not used.
    const auto whole = [&](int lo, int hi, const char* what) {
      if (!isNumber || number != std::floor(number) || number < lo || number > hi)
        r.Fail(line, std::string(what) + ", not '" + value + "'");
      return static_cast<int>(number);
    };
    const auto boolean = [&] {
      if (value != "true" && value != "false") r.Fail(line, "'" + key + "' is true or false, not '" + value + "'");
      return value == "true";
    };
    if (key == "enabled") {
      const bool b = boolean();
      // Assigning to the device's optional marks the value as its own, which SettingsFor looks
      // for. The void casts give both arms of the conditional the same type.
      device ? void(device->enabled = b) : void(s.enabled = b);
    } else if (key == "preset") {
      const int n = whole(0, 4, "'preset' is a whole number from 0 to 4");
      device ? void(device->preset = n) : void(s.preset = n);
    } else if (key == "strength") {
      const int n = whole(0, 100, "'strength' is a whole number from 0 to 100");
      device ? void(device->strength = n) : void(s.strength = n);
    } else if (key == "input_gain") {
      // Both ends are allowed: -30 and 6 pass, 6.1 does not. Fractions are kept.
      if (!isNumber || number < -30 || number > 6)
        r.Fail(line, "'input_gain' is a number of dB from -30 to 6, not '" + value + "'");
      device ? void(device->inputGainDb = number) : void(s.inputGainDb = number);
    } else if (key == "rate_pin" && !device) {
      // Inside a device's braces this key falls through to the unknown-setting message, since the
      // rate is set for the filter as a whole.
      s.ratePin = boolean();
    } else if (device) {
      r.Fail(line, "unknown setting '" + key + "' for a device (they are enabled, preset, strength and input_gain)");
    } else {
      r.Fail(line, "unknown setting '" + key +
                       "' (the settings are enabled, preset, strength, input_gain, rate_pin, devices, "
                       "apps_left_out and apps_only)");
    }
  }
}

}  // namespace

LiveSettings ParseLiveSettings(const std::string& text, const std::string& path) {
  LiveSettings s;
  Reader r(text, path);
  // The 0 is never shown, as only a device's missing brace reports openLine. Keys the text leaves
  // out keep the values LiveSettings starts with, so an empty text gives the defaults.
  ParseEntries(r, 0, nullptr, s);
  return s;
}

bool PlaysThroughEffect(const LiveSettings& s, const std::string& application, const std::string& binary) {
  const auto same = [](const std::string& a, const std::string& b) {
    // An empty property matches no entry, so a stream that lacks one is judged by the other alone.
    // The comparison ignores case and takes whole names: "MPV" matches "mpv", "mpv2" does not.
    // tolower needs the unsigned char, as a negative char would be out of its range.
    return !a.empty() && a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
             return std::tolower(x) == std::tolower(y);
           });
  };
  bool listed = false;
  for (const auto& app : s.apps) listed = listed || same(app, application) || same(app, binary);
  // With apps_only a listed program gives true == true and plays through; with apps_left_out it
  // gives true == false and does not. With no list both sides are false, so every program plays
  // through.
  return listed == s.appsOnly;
}

LiveSettings SettingsFor(const LiveSettings& s, const std::string& name, const std::string& description,
                         std::string* matched) {
  // Names are tried over the whole list before descriptions, so an entry matching by name wins
  // even when one matching by description stands earlier. An empty description matches nothing.
  const DeviceSettings* found = nullptr;
  for (const auto& d : s.devices)
    if (!found && d.device == name) found = &d;
  for (const auto& d : s.devices)
    if (!found && !description.empty() && d.device == description) found = &d;
  // Starts from the general settings, so the program lists and ratePin carry over and only the
  // optionals a device has set replace anything. With a general preset 2 and a device that sets
  // only strength 40, the result is preset 2, strength 40. The device list is dropped, as the
  // choice has been made.
  LiveSettings out = s;
  out.devices.clear();
  if (matched) *matched = found ? found->device : "";
  if (!found) return out;
  if (found->enabled) out.enabled = *found->enabled;
  if (found->preset) out.preset = *found->preset;
  if (found->strength) out.strength = *found->strength;
  if (found->inputGainDb) out.inputGainDb = *found->inputGainDb;
  return out;
}

std::string FormatGain(double db) {
  char text[400];
  // The fixed format matters because ParseNumber takes no exponent: 0.00001 would otherwise come
  // out as 1e-05 and be refused on the next read. It gives the fewest digits that read back as the
  // same double, and needs the long buffer because a tiny value has over 300 places. Adding 0.0
  // turns -0 into 0.
  const auto end = std::to_chars(text, text + sizeof text, db + 0.0, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

std::string FormatNumber(float value) {
  char text[32];
  // Formatted as a float, 0.1f gives "0.1"; widened to double first it would show the digits of
  // the rounding. An exponent is possible here, unlike in FormatGain.
  const auto end = std::to_chars(text, text + sizeof text, value + 0.0f).ptr;
  return std::string(text, end);
}

namespace {

std::string AppsText(const LiveSettings& s) {
  // No key is written for an empty list, which reads back as no list: every program plays through
  // the effect.
  if (s.apps.empty()) return "";
  std::string text = s.appsOnly ? "# Only these programs play through the effect, by application.name or\n"
                                  "# application.process.binary:\napps_only = ["
                                : "# These programs play straight to the device, by application.name or\n"
                                  "# application.process.binary:\napps_left_out = [";
  for (const auto& app : s.apps) {
    text += ' ';
    text += JsonString(app);
  }
  return text + " ]\n";
}

std::string DevicesText(const std::vector<DeviceSettings>& devices) {
  if (devices.empty()) return "";
  std::string text =
      "# Each output device's own, by node name or description (`enhance live status`\n"
      "# names the device); what a device leaves out is as above.\n"
      "devices = {\n";
  // Each device goes on one line, such as `"X" = { preset = 3 }`, which keeps each value on its
  // key's line as ParseEntries demands. An optional that is not set is left out, so it still
  // follows the general value after a rewrite.
  for (const auto& d : devices) {
    text += "  " + JsonString(d.device) + " = {";
    if (d.enabled) text += std::string(" enabled = ") + (*d.enabled ? "true" : "false");
    if (d.preset) text += " preset = " + std::to_string(*d.preset);
    if (d.strength) text += " strength = " + std::to_string(*d.strength);
    if (d.inputGainDb) text += " input_gain = " + FormatGain(*d.inputGainDb);
    text += " }\n";
  }
  return text + "}\n";
}

}  // namespace

std::string LiveSettingsText(const LiveSettings& s) {
  const auto line = [](const char* key, const std::string& value, const char* comment) {
    char text[160];
    // Pads key and value so the comments line up: preset 3 gives `preset     = 3       # 0 to 4`.
    // The Reader skips from the # on.
    std::snprintf(text, sizeof text, "%-10s = %-6s  # %s\n", key, value.c_str(), comment);
    return std::string(text);
  };
  return std::string(
             "# enhance live: the settings of the stereo enhancer on the default output.\n"
             "# `enhance live on` starts the filter with them and `enhance live set`\n"
             "# changes them; edits by hand count from the next `on`, `set` or change\n"
             "# of output device (the lists of programs at once).\n") +
         line("enabled", s.enabled ? "true" : "false", "false: bypassed, under a fade") +
         line("preset", std::to_string(s.preset), "0 to 4") +
         line("strength", std::to_string(s.strength), "1 to 100 %; 0 keeps the preset's own") +
         line("input_gain", FormatGain(s.inputGainDb), "dB, -30 to 6: the level before the effect") +
         line("rate_pin", s.ratePin ? "true" : "false", "true: the filter runs at 48000 Hz, resampled in and out") +
         AppsText(s) + DevicesText(s.devices);
}

std::string LiveFilterConfig(const LiveSettings& s, const std::string& outputTarget) {
  // Stays empty without an output target, and playback.props then has no target.object. Otherwise
  // quotes and backslashes are escaped, so that a name like a"b is written a\"b and cannot end the
  // string early. The leading spaces let it be appended straight after node.passive.
  std::string target;
  if (!outputTarget.empty()) {
    std::string quoted;
    for (char c : outputTarget) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    target = "  target.object = \"" + quoted + "\"";
  }
  return std::string(
             "# enhance live: the filter that `enhance live on` runs, as `pipewire -c\n"
             "# THIS_FILE`, a PipeWire client of its own beside the user's daemon.\n"
             "# Written from live.conf by `enhance live on` and `set`: edit that file\n"
             "# instead. While this file exists the effect is on, and the user unit\n"
             "# msenhancer-live.service starts it again at log-in.\n"
             "context.properties = {\n"
             "  log.level = 2\n"
             "}\n"
             "context.spa-libs = {\n"
             "  audio.convert.* = audioconvert/libspa-audioconvert\n"
             "  support.*       = support/libspa-support\n"
             "}\n"
             "context.modules = [\n"
             "  { name = libpipewire-module-rt  flags = [ ifexists nofail ] }\n"
             "  { name = libpipewire-module-protocol-native }\n"
             "  { name = libpipewire-module-client-node }\n"
             "  { name = libpipewire-module-adapter }\n"
             "  { name = libpipewire-module-filter-chain\n"
             "    args = {\n"
             "      node.description = \"") +
         kLiveDescription + "\"\n" + "      media.name       = \"" + kLiveDescription + "\"\n" +
         "      filter.graph = {\n"
         "        nodes = [\n"
         "          { type = lv2  name = mse  plugin = \"urn:msenhancer:lv2\"\n"
         "            control = { \"enabled\" = " + (s.enabled ? "1" : "0") +
         "  \"preset\" = " + std::to_string(s.preset) + "  \"strength\" = " + std::to_string(s.strength) +
         "  \"input_gain\" = " + FormatGain(s.inputGainDb) + " } }\n" +
         "        ]\n"
         "        inputs  = [ \"mse:in_l\" \"mse:in_r\" ]\n"
         "        outputs = [ \"mse:out_l\" \"mse:out_r\" ]\n"
         "      }\n"
         "      audio.channels = 2\n"
         "      audio.position = [ FL FR ]\n" +
         (s.ratePin ? "      audio.rate     = 48000\n" : "") +
         "      capture.props  = { node.name = \"" + kLiveSinkName + "\"  media.class = Audio/Sink }\n" +
         "      playback.props = { node.name = \"" + kLiveOutputName + "\"  node.passive = true" + target +
         " }\n" +
         "    }\n"
         "  }\n"
         "]\n";
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  PendingFile file(path);
  file.Write(text);
  // The data is flushed before Commit, so that a crash after the rename does not leave the new
  // name on a file whose contents never reached the disk.
  if (fsync(file.fd()) != 0) throw Failure(path, std::string("cannot write: ") + std::strerror(errno));
  file.Commit();
  // The rename itself reaches the disk with the directory it was made in.
  const std::string& target = file.target();
  const auto slash = target.find_last_of('/');
  // "conf/live.conf" gives "conf", a bare name gives ".", and "/live.conf" has its slash at 0,
  // where a length of 1 keeps "/" instead of an empty string.
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a directory that cannot be opened or flushed is not
  // reported as a failed write.
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace enhance
