// `enhance test-signal`: a stereo test signal to try the effect on.
#include <CLI/CLI.hpp>
#include <string>

#include "commands.h"
#include "failure.h"
#include "help_format.h"
#include "render_cli.h"
#include "test_signal.h"

namespace enhance {

int TestSignalMain(int argc, char** argv) {
  CLI::App app{"Writes a stereo test signal (16-bit WAV): a centred melody with side content "
               "that the effect widens.",
               "enhance test-signal"};
  app.formatter(HelpFormatter());
  std::string out;
  double seconds = 8.0;
  int rate = 48000;
  app.add_option("OUT", out, "output WAV file")->required();
  app.add_option("--seconds", seconds, "duration (default 8)")->check(CLI::Range(0.1, 3600.0));
  app.add_option("--rate", rate, "sample rate in Hz (default 48000)")->check(CLI::Range(8000, 768000));
  try {
    // CLI11 reports --help by throwing as well, so the handler below serves both help and mistakes
    // in the arguments.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  // Reached only with OUT given and both numbers within their ranges. It stands outside the try,
  // so a Failure from writing goes on to this function's caller.
  WriteTestSignal(out, seconds, rate);
  return kExitOk;
}

}  // namespace enhance
