// enhance: renders sound files through the enhancer and measures its
// response, driving the library only through its public interface.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze_command.h"
#include "batch.h"
#include "failure.h"
#include "live.h"
#include "msenhancer.h"
#include "pending_file.h"
#include "presets.h"
#include "render.h"
#include "render_cli.h"
#include "stream.h"
#include "response.h"
#include "test_signal.h"

namespace enhance {
namespace {

void OnSignal(int) { RequestStop(); }

// The footer of --help, which the manual page's exit status section comes from.
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    done\n"
    "  1    a file could not be read or written, or the effect could not be created\n"
    "  2    the command line is wrong\n"
    "  130  interrupted (SIGINT, SIGTERM); OUT is not written";

int RenderMain(int argc, char** argv) {
  CLI::App app{"Renders a sound file through the stereo enhancer.\n"
               "  enhance IN OUT [options]\n"
               "  enhance response [--preset N] [--rate HZ] [--csv FILE] [--svg FILE]\n"
               "  enhance test-signal OUT [--seconds S] [--rate HZ]\n"
               "  enhance batch -o DIR [options] FILE...\n"
               "  enhance analyze FILE [--csv FILE] [--svg FILE]\n"
               "  enhance compare IN OUT [--csv FILE] [--svg FILE]\n"
#ifdef ENHANCE_HAVE_LIVE
               "  enhance live on|set|status|off [options]",
#else
               "  (this build has no `enhance live`: libpipewire-0.3-dev was missing when it was configured)",
#endif
               "enhance"};
  RenderOptions o;
  RenderCli raw;
  bool list = false;
  app.add_option("IN", o.in, "input file (any format libsndfile reads), or - for standard input");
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

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const RenderReport report = Render(o);
  PrintSummary(o, report, !raw.quiet);
  return kExitOk;
}

int ResponseMain(int argc, char** argv) {
  CLI::App app{"Measures the magnitude response of the enhancer for mid (L = R) and side "
               "(L = -R) input, through the library, from 20 Hz to 20 kHz (below half the rate).",
               "enhance response"};
  int preset = -1;
  std::vector<int> rateList;
  std::string csv, svg;
  app.add_option("--preset", preset, "one preset 0 to 4 (default: all five)")->check(CLI::Range(0, 4));
  app.add_option("--rate", rateList, "sample rate in Hz (default 48000); repeat it to compare rates")
      ->check(CLI::Range(8000, 768000));
  app.add_option("--csv", csv, "write the figures as CSV");
  app.add_option("--svg", svg, "write a plot as SVG");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  std::vector<int> presets;
  for (int p = 0; p < kPresetCount; ++p)
    if (preset < 0 || p == preset) presets.push_back(p);
  std::vector<std::uint32_t> rates;
  for (int r : rateList) rates.push_back(static_cast<std::uint32_t>(r));
  if (rates.empty()) rates.push_back(48000);
  // Open both outputs first, so that a bad path fails before the work.
  std::unique_ptr<PendingFile> csvFile, svgFile;
  if (!csv.empty()) csvFile = std::make_unique<PendingFile>(csv);
  if (!svg.empty()) svgFile = std::make_unique<PendingFile>(svg);
  for (std::uint32_t r : rates) PrintKeyFigures(presets, r);
  if (!csvFile && !svgFile) return kExitOk;
  const std::vector<double> frequencies = ResponseFrequencies(*std::max_element(rates.begin(), rates.end()));
  std::vector<Curve> curves;
  for (std::uint32_t r : rates)
    for (int p : presets)
      for (Excitation e : {Excitation::Mid, Excitation::Side})
        curves.push_back({p, e, MeasureGainDb(p, r, e, frequencies), rates.size() > 1 ? r : 0});
  if (csvFile) {
    csvFile->Write(ResponseCsv(frequencies, curves));
    csvFile->Commit();
  }
  if (svgFile) {
    svgFile->Write(ResponseSvg(frequencies, curves, rates));
    svgFile->Commit();
  }
  return kExitOk;
}

int TestSignalMain(int argc, char** argv) {
  CLI::App app{"Writes a stereo test signal (16-bit WAV): a centred melody with side content "
               "that the effect widens.",
               "enhance test-signal"};
  std::string out;
  double seconds = 8.0;
  int rate = 48000;
  app.add_option("OUT", out, "output WAV file")->required();
  app.add_option("--seconds", seconds, "duration (default 8)")->check(CLI::Range(0.1, 3600.0));
  app.add_option("--rate", rate, "sample rate in Hz (default 48000)")->check(CLI::Range(8000, 768000));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  WriteTestSignal(out, seconds, rate);
  return kExitOk;
}

}  // namespace
}  // namespace enhance

int main(int argc, char** argv) {
  using namespace enhance;
  try {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "analyze") return AnalyzeMain(argc - 1, argv + 1);
    if (first == "batch") return BatchMain(argc - 1, argv + 1);
    if (first == "compare") return CompareMain(argc - 1, argv + 1);
#ifdef ENHANCE_HAVE_LIVE
    if (first == "live") return LiveMain(argc - 1, argv + 1);
#else
    if (first == "live")
      throw Failure("live", "this enhance was built without it: install libpipewire-0.3-dev and build again");
#endif
    if (first == "response") return ResponseMain(argc - 1, argv + 1);
    if (first == "test-signal") return TestSignalMain(argc - 1, argv + 1);
    return RenderMain(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "enhance: %s\n", f.what());
    return f.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "enhance: %s\n", e.what());
    return kExitFailure;
  }
}
