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
#include "failure.h"
#include "msenhancer.h"
#include "pending_file.h"
#include "presets.h"
#include "render.h"
#include "stream.h"
#include "response.h"
#include "test_signal.h"

namespace enhance {
namespace {

void OnSignal(int) { RequestStop(); }

// Help goes to stdout as asked; a parse error is one line that names the
// option, as CLI11 words it.
int UsageError(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0) return app.exit(e);
  std::fprintf(stderr, "enhance: %s\n", e.what());
  return kExitUsage;
}

// The footer of --help, which the manual page's exit status section comes from.
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    done\n"
    "  1    a file could not be read or written, or the effect could not be created\n"
    "  2    the command line is wrong\n"
    "  130  interrupted (SIGINT, SIGTERM); OUT is not written";

// The render's command line, option by option, into `o`. Values that need a
// check after parsing are left in `raw`.
struct RenderCli {
  std::string format, layout = "interleaved";
  int preset = 0, strength = 0, fadeMs = 0;
  bool list = false, quiet = false;
  std::optional<double> headroom;
  CLI::Option *presetOpt, *strengthOpt, *fadeOpt, *qualityOpt;
};

void AddRenderOptions(CLI::App& app, RenderOptions& o, RenderCli& raw) {
  app.add_option("IN", o.in, "input file (any format libsndfile reads), or - for standard input");
  app.add_option("OUT", o.out, "output file: IN's container and sample format, or the container "
                               "its extension names; - for standard output");
  app.add_option("--format", raw.format, "sample format given to the effect, and OUT's")
      ->check(CLI::IsMember({"16", "24", "float"}));
  app.add_option("--layout", raw.layout, "buffer layout given to the effect")
      ->check(CLI::IsMember({"interleaved", "planar"}));
  app.add_option("--block", o.effect.block, "frames per call (default 480)")
      ->check(CLI::Range(1, MAX_BLOCK_FRAMES));
  raw.presetOpt = app.add_option("--preset", raw.preset, "preset 0 to 4 (default 2)")->check(CLI::Range(0, 4));
  raw.strengthOpt = app.add_option("--strength", raw.strength, "strength in percent, 1 to 1000")
                        ->check(CLI::Range(1, 1000));
  raw.fadeOpt = app.add_option("--fade-ms", raw.fadeMs, "duration of a whole bypass fade, 0 to 60000 ms "
                                                        "(default 200)")
                    ->check(CLI::Range(0, 60000));
  app.add_flag("--bypass", o.effect.bypass, "start bypassed");
  app.add_option("--bypass-at", o.effect.bypassAt, "switch the bypass under a fade at this time in seconds "
                                                   "(repeatable)")
      ->check(CLI::Range(0.0, 1e9));
  app.add_flag("--keep-extra", o.keepExtra, "pass channels after the first two through untouched");
  auto* gain = app.add_option("--gain", o.gainDb, "trim in dB applied to the input before the effect, "
                                                   "-100 to 100 (default 0: none)")
                   ->check(CLI::Range(-100.0, 100.0));
  app.add_option("--headroom", raw.headroom, "measure first, then trim so that the output peaks DB below "
                                             "full scale, 0 to 60 (DB default 1)")
      ->expected(0, 1)
      ->default_str("1")
      ->check(CLI::Range(0.0, 60.0))
      ->excludes(gain);
  app.add_flag("--resample", o.resample, "at a rate other than 32000, 44100 or 48000 Hz, run the effect at "
                                         "the nearest of those (libsoxr, very high quality) and convert back");
  raw.qualityOpt = app.add_option("--quality", o.quality, "lossy outputs (Vorbis, Opus, MP3): 0 smallest "
                                                          "to 1 best (default 0.9)")
                       ->check(CLI::Range(0.0, 1.0));
  app.add_option("--type", o.type, "OUT's container by extension name (wav, flac, oga, mp3, ...), "
                                   "whatever OUT is called");
  app.add_flag("--list-presets", raw.list, "print the presets and exit");
  app.add_flag("-q,--quiet", raw.quiet, "no progress bar, notes or summary (warnings and errors remain)");
}

int RenderMain(int argc, char** argv) {
  CLI::App app{"Renders a sound file through the stereo enhancer.\n"
               "  enhance IN OUT [options]\n"
               "  enhance response [--preset N] [--rate HZ] [--csv FILE] [--svg FILE]\n"
               "  enhance test-signal OUT [--seconds S] [--rate HZ]\n"
               "  enhance analyze FILE [--csv FILE] [--svg FILE]\n"
               "  enhance compare IN OUT [--csv FILE] [--svg FILE]",
               "enhance"};
  RenderOptions o;
  RenderCli raw;
  AddRenderOptions(app, o, raw);
  app.set_version_flag("--version", "enhance " + std::to_string(MSENHANCER_VERSION_MAJOR) + "." +
                                        std::to_string(MSENHANCER_VERSION_MINOR) + "." +
                                        std::to_string(MSENHANCER_VERSION_PATCH));
  app.footer(kExitStatusHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  if (raw.list) {
    if (!ListPresets(stdout)) throw Failure("--list-presets", "the effect could not be created");
    return kExitOk;
  }
  if (o.in.empty() || o.out.empty()) throw Failure("usage", "enhance IN OUT [options] (see --help)", kExitUsage);
  for (double t : o.effect.bypassAt)
    if (!std::isfinite(t)) throw Failure("--bypass-at", "not a time in seconds", kExitUsage);
  if (!std::isfinite(o.gainDb)) throw Failure("--gain", "not a level in dB", kExitUsage);
  if (raw.format == "16") o.format = LibFormat::S16;
  if (raw.format == "24") o.format = LibFormat::S24;
  if (raw.format == "float") o.format = LibFormat::F32;
  o.effect.planar = raw.layout == "planar";
  if (*raw.presetOpt) o.effect.preset = raw.preset;
  if (*raw.strengthOpt) o.effect.strength = raw.strength;
  if (*raw.fadeOpt) o.effect.fadeMs = raw.fadeMs;
  o.headroomDb = raw.headroom;
  o.qualityGiven = raw.qualityOpt->count() > 0;
  o.progress = !raw.quiet && isatty(STDERR_FILENO);
  o.notes = !raw.quiet;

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
    if (first == "compare") return CompareMain(argc - 1, argv + 1);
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
