// `enhance IN OUT`: one file rendered through the effect.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "commands.h"
#include "failure.h"
#include "help_format.h"
#include "interrupt.h"
#include "msenhancer.h"
#include "presets.h"
#include "render.h"
#include "render_cli.h"

namespace enhance {

namespace {

// The footer of --help, which the manual page's exit status section comes from.
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    done\n"
    "  1    a file could not be read or written, or the effect could not be created\n"
    "  2    the command line is wrong\n"
    "  130  interrupted (SIGINT, SIGTERM); OUT is not written";

}  // namespace

int RenderMain(int argc, char** argv) {
  CLI::App app{"Renders a sound file through the stereo enhancer.\n" + UsageLines(), "enhance"};
  app.formatter(HelpFormatter());
  RenderOptions o;
  RenderCli raw;
  bool list = false;
  app.add_option("IN", o.in, "input file (any format libsndfile or FFmpeg's libraries read), or - for standard input");
  app.add_option("OUT", o.out, "output file: IN's container and sample format, or the container "
                               "its extension names; - for standard output");
  AddRenderOptions(app, o, raw);
  app.add_flag("--list-presets", list, "print the presets and exit");
  app.set_version_flag("--version", "enhance " + std::to_string(MSENHANCER_VERSION_MAJOR) + "." +
                                        std::to_string(MSENHANCER_VERSION_MINOR) + "." +
                                        std::to_string(MSENHANCER_VERSION_PATCH));
  app.footer(kExitStatusHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  if (list) {
    if (!ListPresets(stdout)) throw Failure("--list-presets", "the effect could not be created");
    return kExitOk;
  }
  if (o.in.empty() || o.out.empty()) throw Failure("usage", "enhance IN OUT [options] (see --help)", kExitUsage);
  FinishRenderOptions(raw, o);
  o.progress = !raw.quiet && isatty(STDERR_FILENO);

  StopOnSignals();
  const RenderReport report = Render(o);
  PrintSummary(o, report, !raw.quiet);
  return kExitOk;
}

}  // namespace enhance
