#include "commands.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis.h"
#include "analysis_report.h"
#include "failure.h"
#include "help_format.h"
#include "interrupt.h"
#include "pending_file.h"

namespace enhance {

namespace {

int ParseError(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0) return app.exit(e);
  std::fprintf(stderr, "enhance: %s\n", e.what());
  return kExitUsage;
}

void AddOutputs(CLI::App& app, std::string& csv, std::string& svg) {
  app.add_option("--csv", csv, "write every figure, third-octave bands included, as CSV");
  app.add_option("--svg", svg, "write a plot of the mid and side spectra as SVG");
}

std::string Seconds(std::int64_t frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
  return text;
}

// A render keeps the length of its input, also when it changes the rate
// (to within a frame at the lower rate). Files that differ by more are not
// one recording before and after, or the render is incomplete: figures
// over the whole file would then compare different sound.
void CheckSameLength(const std::string& in, std::int64_t inFrames, int inRate, const std::string& out,
                     std::int64_t outFrames, int outRate) {
  const long double apart =
      static_cast<long double>(inFrames) * outRate - static_cast<long double>(outFrames) * inRate;
  if (std::abs(apart) <= std::max(inRate, outRate)) return;
  throw Failure(out, "lasts " + Seconds(outFrames, outRate) + " and " + in + " " + Seconds(inFrames, inRate) +
                         "; compare takes a recording and its render, which are of one length");
}

// Which channels the figures are of, when the file is not a stereo pair.
void NoteChannels(const SoundReader& f) {
  const auto [left, right] = f.frontPair();
  if (f.channels() == 1)
    std::fprintf(stderr, "enhance: %s: mono; measured as centred sound, the one channel as left and right\n",
                 f.path().c_str());
  else if (f.channels() > 2 && left == 0 && right == 1)
    std::fprintf(stderr, "enhance: %s: %d channels; the figures are of the first two (left and right)\n",
                 f.path().c_str(), f.channels());
  else if (f.channels() > 2)
    std::fprintf(stderr, "enhance: %s: %d channels; the figures are of %d and %d (front left and right)\n",
                 f.path().c_str(), f.channels(), left + 1, right + 1);
}

// Analyses the files, prints the table and writes the outputs.
int Report(const std::vector<std::string>& paths, const std::string& csv, const std::string& svg) {
  std::vector<std::unique_ptr<SoundReader>> inputs;
  for (const std::string& p : paths) inputs.push_back(std::make_unique<SoundReader>(p));
  if (inputs.size() == 2) {
    const SoundReader &in = *inputs[0], &out = *inputs[1];
    if (in.announcedFrames() != SF_COUNT_MAX && out.announcedFrames() != SF_COUNT_MAX)
      CheckSameLength(in.path(), in.announcedFrames(), in.rate(), out.path(), out.announcedFrames(),
                      out.rate());
  }
  // Both outputs opened first, so that a bad path fails before the work;
  // neither may replace an input.
  std::unique_ptr<PendingFile> csvFile, svgFile;
  for (const std::string& p : paths)
    for (const std::string* o : {&csv, &svg})
      if (!o->empty()) CheckDistinct(p, *o);
  if (!csv.empty()) csvFile = std::make_unique<PendingFile>(csv);
  if (!svg.empty()) svgFile = std::make_unique<PendingFile>(svg);

  StopOnSignals();
  std::vector<Analysis> analyses;
  for (auto& input : inputs) {
    analyses.push_back(Analyze(*input));
    if (analyses.back().nonFinite > 0)
      std::fprintf(
          stderr,
          "enhance: %s: %llu samples are not finite (NaN or infinite); the figures they enter mean nothing\n",
          input->path().c_str(), static_cast<unsigned long long>(analyses.back().nonFinite));
    NoteChannels(*input);
  }
  if (analyses.size() == 2) {
    const Analysis &in = analyses[0], &out = analyses[1];
    CheckSameLength(in.path, in.frames, in.rate, out.path, out.frames, out.rate);
    if (in.rate != out.rate)
      std::fprintf(stderr, "enhance: the rates differ (%d Hz, %d Hz); each file is measured at its own\n",
                   in.rate, out.rate);
  }
  PrintTable(stdout, analyses);
  if (csvFile) {
    csvFile->Write(ReportCsv(analyses));
    csvFile->Commit();
  }
  if (svgFile) {
    svgFile->Write(SpectraSvg(analyses));
    svgFile->Commit();
  }
  return kExitOk;
}

}  // namespace

int AnalyzeMain(int argc, char** argv) {
  CLI::App app{
      "Measures a stereo file: loudness (integrated, range), sample and true peak, and the "
      "stereo image (side against mid overall and in third-octave bands, correlation, the "
      "loudness of the mono fold-down).",
      "enhance analyze"};
  app.formatter(HelpFormatter());
  std::string file, csv, svg;
  app.add_option("FILE", file, "sound file (any format libsndfile or FFmpeg's libraries read)")->required();
  AddOutputs(app, csv, svg);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseError(app, e);
  }
  return Report({file}, csv, svg);
}

int CompareMain(int argc, char** argv) {
  CLI::App app{
      "Measures a file before and after (a recording and its render) as `enhance analyze` "
      "does, side by side, with the differences.",
      "enhance compare"};
  app.formatter(HelpFormatter());
  std::string in, out, csv, svg;
  app.add_option("IN", in, "the file before")->required();
  app.add_option("OUT", out, "the file after: the same length, at any rate")->required();
  AddOutputs(app, csv, svg);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseError(app, e);
  }
  return Report({in, out}, csv, svg);
}

}  // namespace enhance
