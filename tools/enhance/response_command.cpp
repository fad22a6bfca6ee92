// `enhance response`: the effect's magnitude response for mid and side input.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "help_format.h"
#include "pending_file.h"
#include "presets.h"
#include "render_cli.h"
#include "response.h"

namespace enhance {

int ResponseMain(int argc, char** argv) {
  CLI::App app{"Measures the magnitude response of the enhancer for mid (L = R) and side "
               "(L = -R) input, through the library, from 20 Hz to 20 kHz (below half the rate).",
               "enhance response"};
  app.formatter(HelpFormatter());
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

}  // namespace enhance
