// `enhance analyze FILE`: loudness, peaks and the stereo image of one file.
#include <CLI/CLI.hpp>
#include <string>

#include "commands.h"
#include "help_format.h"
#include "measure_files.h"
#include "render_cli.h"

namespace enhance {

int AnalyzeMain(int argc, char** argv) {
  CLI::App app{
      "Measures a stereo file: loudness (integrated, range), sample and true peak, and the "
      "stereo image (side against mid overall and in third-octave bands, correlation, the "
      "loudness of the mono fold-down).",
      "enhance analyze"};
  app.formatter(HelpFormatter());
  std::string file, csv, svg;
  app.add_option("FILE", file, "sound file (any format libsndfile or FFmpeg's libraries read)")->required();
  AddMeasureOutputs(app, csv, svg);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  return MeasureFiles({file}, csv, svg);
}

}  // namespace enhance
