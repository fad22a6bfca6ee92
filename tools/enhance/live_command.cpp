// `enhance live`: its command line; what each command does is live.cpp's.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "failure.h"
#include "help_format.h"
#include "live.h"
#include "live_meter.h"
#include "render_cli.h"

namespace enhance {

namespace {

// Binds each option to an optional in `g`, which CLI11 fills only when the option is given. A
// preset of 0 on the command line is thus told apart from no preset at all, and
// GivenPorts::ApplyTo and ToControls leave the absent ports alone. `g` must outlive the parse,
// since the options refer to it.
void AddPortOptions(CLI::App& app, GivenPorts& g) {
  app.add_option("--preset", g.preset, "preset 0 to 4")->check(CLI::Range(0, 4));
  app.add_option("--strength", g.strength, "1 to 100 %; 0 keeps the preset's own")->check(CLI::Range(0, 100));
  app.add_option("--input-gain", g.inputGain, "dB before the effect, -30 to 6")->check(CLI::Range(-30.0, 6.0));
}

}  // namespace

// Declares the whole command line, parses it once, then calls the function of the subcommand
// found. The parse writes into the locals declared here, so they have to stay in scope until the
// dispatch at the end. A Failure thrown by a command is not caught here and goes on to the caller.
int LiveMain(int argc, char** argv) {
  CLI::App app{"The stereo enhancer on the desktop's default output, as a PipeWire filter of its own.\n"
               "  enhance live on [--preset P] [--strength S] [--input-gain DB] [--rate-pin]\n"
               "  enhance live set [--device NAME] [--preset P] [--strength S] [--input-gain DB] [--bypass | --no-bypass]\n"
               "  enhance live toggle\n"
               "  enhance live meter [--seconds S] [--window S]\n"
               "  enhance live status\n"
               "  enhance live off",
               "enhance live"};
  app.formatter(HelpFormatter());
  // CLI11 lets exactly one subcommand through, so at most one of the parsed() tests after the
  // parse is true and their order does not matter.
  app.require_subcommand(1);
  GivenPorts onPorts, setPorts;
  std::optional<bool> ratePin;
  CLI::App* on = app.add_subcommand(
      "on", "start the filter, make it the default output and remember the one that was; the ports given are saved");
  AddPortOptions(*on, onPorts);
  bool pin = false, noPin = false, bypass = false, noBypass = false;
  auto* pinOpt = on->add_flag("--rate-pin", pin,
                              "run the filter at 48000 Hz, resampled in and out, in a graph at another rate (saved)");
  // Giving both flags is a parse error, so `pin` and `noPin` are never both true once the parse
  // has succeeded.
  on->add_flag("--no-rate-pin", noPin, "run the filter at the graph's rate (saved; the default)")->excludes(pinOpt);
  CLI::App* set = app.add_subcommand("set", "change the running filter's ports under its fade, and save them");
  AddPortOptions(*set, setPorts);
  auto* bypassOpt = set->add_flag("--bypass", bypass, "bypass the effect, under its fade");
  set->add_flag("--no-bypass", noBypass, "the effect heard again, under its fade")->excludes(bypassOpt);
  std::optional<std::string> device;
  set->add_option("--device", device, "the settings of this output device only (its node name or description)");
  CLI::App* toggle =
      app.add_subcommand("toggle", "bypass the effect, or hear it again, under its fade (for a keyboard shortcut)");
  CLI::App* meter = app.add_subcommand(
      "meter", "the effect's output level and stereo image, after and before it, over the last seconds, in place");
  double meterSeconds = 0, meterWindow = 3;
  meter->add_option("--seconds", meterSeconds, "stop after this long (default: at ^C)")->check(CLI::Range(0.0, 1e6));
  // The smallest window, 0.25 s, is one of the quarter-second blocks the meter keeps.
  meter->add_option("--window", meterWindow, "measure over the last this many seconds (default 3)")
      ->check(CLI::Range(0.25, 60.0));
  CLI::App* status = app.add_subcommand("status", "running or not; the ports in force, the sink, the default output, the rate");
  CLI::App* off = app.add_subcommand("off", "put the remembered output back as the default and stop the filter");
  // What `live on` starts: the filter process (the user unit's command) and,
  // without the unit, the background process that runs it again.
  std::string config;
  CLI::App* filterProcess = app.add_subcommand("filter", "")->group("");
  filterProcess->add_option("config", config)->required();
  CLI::App* supervise = app.add_subcommand("supervise", "")->group("");
  // Shares `config` with `filter`: one run parses only one of the two, and `required` counts only
  // for that one.
  supervise->add_option("config", config)->required();
  app.footer("Files: $XDG_CONFIG_HOME/msenhancer/live.conf (the settings, ~/.config when unset) and\n"
             "live-filter.conf beside it (the filter's PipeWire configuration, there while the effect is on).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help arrives here too, since CLI11 throws it as a ParseError.
    return UsageError(app, e);
  }
  // --rate-pin gives true; --no-rate-pin gives false, because `pin` was not set; neither leaves
  // `ratePin` empty, so LiveOn can tell that nothing was asked.
  if (pin || noPin) ratePin = pin;
  // --bypass gives false, as `noBypass` is then unset, and --no-bypass gives true. With neither,
  // `enabled` stays empty and the port is left as it is.
  if (bypass || noBypass) setPorts.enabled = noBypass;
  if (filterProcess->parsed()) return LiveFilter(config);
  if (supervise->parsed()) return LiveSupervise(config);
  if (status->parsed()) return LiveStatus();
  if (meter->parsed()) return LiveMeter(meterSeconds, meterWindow);
  if (on->parsed()) return LiveOn(onPorts, ratePin);
  if (set->parsed()) return LiveSet(setPorts, device);
  if (toggle->parsed()) return LiveToggle();
  if (off->parsed()) return LiveOff();
  return kExitUsage;
}

}  // namespace enhance
