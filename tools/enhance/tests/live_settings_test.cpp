// The files of `enhance live`: the settings read back as written, the
// syntax PipeWire's configuration allows, and every kind of hand-made
// nonsense refused with its line.
#include "live_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "failure.h"

namespace enhance {
namespace {

// Compares field by field, the gains exactly, so a round trip must restore the same double. A
// field added to LiveSettings has to be added here too, or these tests will not notice when it is
// lost.
bool operator==(const LiveSettings& a, const LiveSettings& b) {
  const auto same = [](const DeviceSettings& x, const DeviceSettings& y) {
    return x.device == y.device && x.enabled == y.enabled && x.preset == y.preset && x.strength == y.strength &&
           x.inputGainDb == y.inputGainDb;
  };
  // std::equal gets both ends of both lists, so lists of different length are unequal rather than
  // read past the end. The devices' order counts as well.
  return a.enabled == b.enabled && a.preset == b.preset && a.strength == b.strength &&
         a.inputGainDb == b.inputGainDb && a.ratePin == b.ratePin && a.apps == b.apps && a.appsOnly == b.appsOnly &&
         std::equal(a.devices.begin(), a.devices.end(), b.devices.begin(), b.devices.end(), same);
}

// The name given here is the one the expected errors start with, as in "live.conf:3:".
LiveSettings Parse(const std::string& text) { return ParseLiveSettings(text, "live.conf"); }

TEST(LiveSettings, ReadBackAsWritten) {
  // The initialisers go by position: enabled, preset, strength, inputGainDb, ratePin, devices,
  // apps, appsOnly. A device's go device, enabled, preset, strength, inputGainDb, where {} leaves
  // a field unset.
  const LiveSettings cases[] = {
      {},
      {false, 0, 100, -30.0, true, {}, {}, false},
      {true, 4, 1, 6.0, false, {}, {}, false},
      {true, 3, 72, -6.5, false, {}, {}, false},
      {true, 1, 0, 0.1, true, {}, {}, false},  // a gain with no short binary form
      {true, 2, 50, -1e-7, false, {}, {}, false},
      {true, 3, 80, 0, false,
       {{"Headphones", false, {}, {}, {}},
        {"alsa_output.usb-\"odd\\name\"", true, 1, 20, -3.5},
        {"bluez_output.00_11", {}, 4, {}, {}}},
       {},
       false},
      {true, 2, 0, 0, false, {}, {"zoom", "Ardour \"8\""}, false},
      {true, 2, 0, 0, false, {{"hdmi", {}, 1, {}, {}}}, {"firefox"}, true},
  };
  for (const auto& s : cases) {
    // The trace shows the text as written, which tells a fault in the writer from one in the
    // parser.
    SCOPED_TRACE(LiveSettingsText(s));
    EXPECT_TRUE(Parse(LiveSettingsText(s)) == s);
  }
}

TEST(LiveSettings, PipeWireSyntax) {
  const LiveSettings want{false, 3, 80, -6.0, true, {}, {}, false};
  // The texts differ in separators (=, : or none between pairs but a space), quoting, order,
  // comments and CRLF line ends, but must give the same settings. Line ends matter in the last
  // one: a carriage return taken into a value would spoil it.
  for (const char* text : {
           "enabled = false\npreset = 3\nstrength = 80\ninput_gain = -6\nrate_pin = true\n",
           "enabled: false, preset: 3, strength: 80, input_gain: -6.0, rate_pin: true",
           "\"enabled\" = \"false\" \"preset\"=3 strength=80 # a comment\n input_gain=-6.000 rate_pin=true",
           "# only the changes\r\npreset = 3 # the widest\r\nstrength = 80\r\ninput_gain = -6\r\n"
           "enabled = false\r\nrate_pin = true",
       }) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Parse(text) == want);
  }
  // A setting the text does not give keeps its default, so an empty file is valid and means the
  // defaults.
  EXPECT_TRUE(Parse("") == LiveSettings{});
  // Each limit is in range, and -0 is 0.
  EXPECT_TRUE(Parse("preset = 0  strength = 100  input_gain = -30.0") ==
              (LiveSettings{true, 0, 100, -30.0, false, {}, {}, false}));
  EXPECT_TRUE(Parse("preset = 4  strength = 0  input_gain = 6") == (LiveSettings{true, 4, 0, 6.0, false, {}, {}, false}));
  // Compared as text because -0.0 == 0.0 is true for doubles: the operator above would not see a
  // sign that was kept, while the text would show it.
  EXPECT_EQ(LiveSettingsText(Parse("input_gain = -0")), LiveSettingsText(LiveSettings{}));
  EXPECT_EQ(FormatGain(-0.0), "0");
  EXPECT_EQ(FormatNumber(-0.0f), "0");
  EXPECT_TRUE(Parse("# nothing but a comment\n\n") == LiveSettings{});
}

TEST(LiveSettings, NonsenseRefusedWithItsLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"preset = 2\n\nloudness = 3\n", "live.conf:3: unknown setting 'loudness'"},
      {"preset = 5", "live.conf:1: 'preset' is a whole number from 0 to 4, not '5'"},
      {"preset = 2.5", "live.conf:1: 'preset' is a whole number from 0 to 4, not '2.5'"},
      {"strength = loud", "live.conf:1: 'strength' is a whole number from 0 to 100, not 'loud'"},
      {"strength = -1", "live.conf:1: 'strength' is a whole number from 0 to 100"},
      {"input_gain = 7", "live.conf:1: 'input_gain' is a number of dB from -30 to 6, not '7'"},
      {"input_gain = nan", "live.conf:1: 'input_gain' is a number of dB"},
      {"input_gain = 1e999", "live.conf:1: 'input_gain' is a number of dB"},
      {"input_gain = -6dB", "live.conf:1: 'input_gain' is a number of dB"},
      // Just past each limit.
      {"preset = -1", "live.conf:1: 'preset' is a whole number from 0 to 4, not '-1'"},
      {"strength = 101", "live.conf:1: 'strength' is a whole number from 0 to 100, not '101'"},
      {"input_gain = 6.01", "live.conf:1: 'input_gain' is a number of dB from -30 to 6, not '6.01'"},
      {"input_gain = -30.01", "live.conf:1: 'input_gain' is a number of dB from -30 to 6, not '-30.01'"},
      // Numbers only in the file's own form.
      {"input_gain = 0x4", "live.conf:1: 'input_gain' is a number of dB from -30 to 6, not '0x4'"},
      {"input_gain = 1e0", "live.conf:1: 'input_gain' is a number of dB from -30 to 6, not '1e0'"},
      {"input_gain = \" 3\"", "live.conf:1: 'input_gain' is a number of dB from -30 to 6, not ' 3'"},
      {"input_gain = +3", "live.conf:1: 'input_gain' is a number of dB"},
      {"input_gain = 3.", "live.conf:1: 'input_gain' is a number of dB"},
      {"input_gain = .5", "live.conf:1: 'input_gain' is a number of dB"},
      {"input_gain = -", "live.conf:1: 'input_gain' is a number of dB"},
      {"preset = 1e0", "live.conf:1: 'preset' is a whole number from 0 to 4, not '1e0'"},
      {"preset = 0x2", "live.conf:1: 'preset' is a whole number from 0 to 4, not '0x2'"},
      {"enabled = 1", "live.conf:1: 'enabled' is true or false, not '1'"},
      {"preset = 1\npreset = 2", "live.conf:2: 'preset' is set twice"},
      {"preset =\n3", "live.conf:1: 'preset' has no value"},
      {"\npreset", "live.conf:2: 'preset' has no value"},
      {"preset = { value = 3 }", "live.conf:1: '{': the settings are plain `name = value` lines"},
      {"context.modules = [ ]", "live.conf:1: '[': the settings are plain"},
      {"= 3", "live.conf:1: '=' without a name before it"},
      {"preset = \"3\nstrength = 2", "live.conf:1: a quoted string runs to the end of the line"},
      {"\n\npreset = \"3", "live.conf:3: a quoted string runs to the end of the file"},
      // The devices' own settings.
      {"devices = 3", "live.conf:1: 'devices' takes { \"DEVICE\" = { SETTINGS } ... }"},
      {"devices = {\n  \"a\" = { preset = 1 }\n", "live.conf:1: 'devices' has no closing '}'"},
      {"devices = {\n  \"a\" = { preset = 1\n", "live.conf:2: the settings of the device 'a' have no closing"},
      {"devices = { a = 1 }", "live.conf:1: the device 'a' takes { SETTINGS }"},
      {"devices = { a = { rate_pin = true } }", "live.conf:1: unknown setting 'rate_pin' for a device"},
      {"devices = { a = { preset = 1 preset = 2 } }", "live.conf:1: 'preset' is set twice"},
      {"devices = {\n a = {}\n a = {} }", "live.conf:3: the device 'a' is given twice"},
      {"devices = { a = { strength = 101 } }", "live.conf:1: 'strength' is a whole number from 0 to 100"},
      {"devices = { a = { devices = { } } }", "live.conf:1: '{': the settings are plain"},
      {"devices = {}\ndevices = {}", "live.conf:2: 'devices' is set twice"},
      // The programs' lists.
      {"apps_left_out = zoom", "live.conf:1: 'apps_left_out' takes [ \"APPLICATION\" ... ]"},
      {"apps_only = [ firefox\n", "live.conf:1: 'apps_only' has no closing ']'"},
      {"apps_only = [ firefox { ]", "live.conf:1: '{': the settings are plain"},
      {"apps_left_out = [ \"\" ]", "live.conf:1: 'apps_left_out' names an application \"\""},
      {"apps_left_out = [ a ]\napps_only = [ b ]", "live.conf:2: give apps_left_out or apps_only, not both"},
      {"apps_only = [ a ]\napps_left_out = [ ]", "live.conf:2: give apps_left_out or apps_only, not both"},
      {"devices = { a = { apps_only = [ b ] } }", "live.conf:1: '[': the settings are plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Parse(c.text);
      // Reached only when Parse returns without throwing. It records the failure and lets the loop
      // go on to the remaining cases.
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      // A prefix test, so a case may give just the start of the message where the rest is checked
      // by another case.
      EXPECT_EQ(std::string(f.what()).rfind(c.error, 0), 0u) << f.what();
      // Whatever the error, the message must also tell the user the way out, which is to remove
      // the file.
      EXPECT_NE(std::string(f.what()).find("remove the file"), std::string::npos) << f.what();
    }
  }
}

// A device entry matches by node name before description, sets only what it
// gives, and a device no entry names has the default settings.
TEST(LiveSettings, SettingsForADevice) {
  // The top-level values are what a device falls back on: preset 3, strength 80, gain -2, with
  // enabled left at its default, true.
  const LiveSettings s = Parse(
      "preset = 3 strength = 80 input_gain = -2\n"
      "devices = { \"Headphones\" = { enabled = false }  \"hdmi\" = { preset = 1 }\n"
      "            \"Built-in Audio\" = { strength = 20 }  \"speakers\" = { preset = 4 } }\n");
  // Only one entry applies, and entries are not merged. For the name "hdmi" with the description
  // "Headphones" both entries fit, but the name wins: preset becomes 1 and enabled stays true,
  // although the Headphones entry turns it off.
  const struct {
    const char* name;
    const char* description;
    LiveSettings want;
    const char* matched;
  } cases[] = {
      {"usb-headphones", "Headphones", {false, 3, 80, -2, false, {}, {}, false}, "Headphones"},
      {"hdmi", "Headphones", {true, 1, 80, -2, false, {}, {}, false}, "hdmi"},
      {"speakers", "Built-in Audio", {true, 4, 80, -2, false, {}, {}, false}, "speakers"},
      {"other", "Built-in Audio", {true, 3, 20, -2, false, {}, {}, false}, "Built-in Audio"},
      {"other", "", {true, 3, 80, -2, false, {}, {}, false}, ""},
      {"", "", {true, 3, 80, -2, false, {}, {}, false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a value no case expects, so a call that leaves it untouched fails even where the
    // expected match is the empty string.
    std::string matched = "?";
    // The wanted settings have an empty device list and the comparison includes it, so the result
    // must not carry over the entries it was made from.
    EXPECT_TRUE(SettingsFor(s, c.name, c.description, &matched) == c.want);
    EXPECT_EQ(matched, c.matched);
  }
}

// A stream plays through the effect unless its program is left out, or
// only if it is let in; by either name, whatever the case.
TEST(LiveSettings, ProgramsLeftOutOrLetIn) {
  // An empty apps_only list restricts nothing: its case below expects firefox to play through,
  // just as with the default settings.
  const LiveSettings none, leftOut = Parse("apps_left_out = [ Zoom ardour8 ]"),
                           only = Parse("apps_only = [ firefox ]"), onlyNone = Parse("apps_only = [ ]");
  // One matching name is enough: "ZOOM" matches although its binary is zoom-bin, and ardour8
  // matches by binary although the application is "Ardour". A stream with both names empty matches
  // no entry, so it plays through a left-out list but not through a let-in one.
  const struct {
    // A reference to one of the settings declared above, which must outlive the table.
    const LiveSettings& s;
    const char* application;
    const char* binary;
    bool through;
  } cases[] = {
      {none, "pw-play", "pw-play", true},      {leftOut, "ZOOM", "zoom-bin", false},
      {leftOut, "Ardour", "ardour8", false},   {leftOut, "pw-play", "pw-play", true},
      {leftOut, "", "", true},                 {only, "Firefox", "firefox-esr", true},
      {only, "Web", "FIREFOX", true},          {only, "pw-play", "pw-play", false},
      {only, "", "", false},                   {onlyNone, "firefox", "firefox", true},
  };
  for (const auto& c : cases) {
    // Both names are traced, since several cases share one of them.
    SCOPED_TRACE(std::string(c.application) + " / " + c.binary);
    EXPECT_EQ(PlaysThroughEffect(c.s, c.application, c.binary), c.through);
  }
}

TEST(LiveSettings, FilterConfiguration) {
  // The second argument is the target device. Empty, it must leave target.object out altogether,
  // not write an empty one.
  const std::string plain = LiveFilterConfig(LiveSettings{false, 3, 80, -6.5, false, {}, {}, false}, "");
  // The switch goes out as a number, false as 0, while the gain keeps its fraction. The match is
  // exact, down to the double spaces between the controls.
  EXPECT_NE(plain.find("control = { \"enabled\" = 0  \"preset\" = 3  \"strength\" = 80  \"input_gain\" = -6.5 }"),
            std::string::npos)
      << plain;
  // With the rate pin off no rate may be written; the pinned case below expects 48000.
  EXPECT_EQ(plain.find("audio.rate"), std::string::npos);
  EXPECT_EQ(plain.find("target.object"), std::string::npos);
  const std::string pinned =
      LiveFilterConfig(LiveSettings{true, 2, 0, 0, true, {}, {}, false}, "alsa_output.\"odd\\name\"");
  EXPECT_NE(pinned.find("audio.rate     = 48000"), std::string::npos);
  // The device name goes into a quoted string, so its quotes and backslashes must be escaped or
  // the string would end early. In the file the name reads alsa_output.\"odd\\name\" between the
  // outer quotes.
  EXPECT_NE(pinned.find("target.object = \"alsa_output.\\\"odd\\\\name\\\"\""), std::string::npos) << pinned;
}

// The file is replaced whole, and nothing else is left beside it.
TEST(LiveSettings, WrittenAtomically) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running at once out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("live_settings_test." + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "live.conf").string();
  // The first write makes the file and the second replaces it, so both the new and the existing
  // case are covered.
  WriteFileAtomically(path, "preset = 1\n");
  WriteFileAtomically(path, LiveSettingsText(LiveSettings{}));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The whole content is compared, so anything left of the first text would show.
  EXPECT_EQ(text.str(), LiveSettingsText(LiveSettings{}));
  // A temporary file left beside live.conf would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A missing parent directory is an error for the caller to see as a Failure; it is not created.
  EXPECT_THROW(WriteFileAtomically((dir / "missing" / "live.conf").string(), "x"), Failure);
  fs::remove_all(dir);
}

// A live.conf that a dotfile manager links to its own copy: the copy is
// replaced whole in its directory, and the link stays.
TEST(LiveSettings, WrittenThroughALink) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("live_settings_link." + std::to_string(getpid()));
  // Clears leftovers first, because create_symlink throws if the name already exists.
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "dotfiles");
  const fs::path copy = dir / "dotfiles" / "live.conf", link = dir / "config" / "live.conf";
  std::ofstream(copy) << "preset = 1\n";
  // A relative target counts from the link's own directory, config, not from the working
  // directory, so the writer has to resolve it there to reach the copy.
  fs::create_symlink("../dotfiles/live.conf", link);
  struct stat before, after;
  ASSERT_EQ(stat(copy.c_str(), &before), 0);
  WriteFileAtomically(link.string(), LiveSettingsText(LiveSettings{}));
  EXPECT_TRUE(fs::is_symlink(link));
  // The link must keep its text as well, not be made anew with an absolute path.
  EXPECT_EQ(fs::read_symlink(link), "../dotfiles/live.conf");
  // The old file still holds its inode while a replacement is being written, so a replacement is
  // bound to have another number.
  ASSERT_EQ(stat(copy.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over it, not rewritten in place
  // Read from the copy directly rather than through the link, to show that the new text landed
  // there.
  std::ifstream in(copy);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), LiveSettingsText(LiveSettings{}));
  // Both directories are counted: a temporary file may be left neither beside the link nor beside
  // the copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace enhance
