// `enhance compare IN OUT`: a recording and its render measured side by side.
#include <CLI/CLI.hpp>
#include <string>

#include "commands.h"
#include "help_format.h"
#include "measure_files.h"
#include "render_cli.h"

namespace enhance {

int CompareMain(int argc, char** argv) {
  CLI::App app{
      "Measures a file before and after (a recording and its render) as `enhance analyze` "
      "does, side by side, with the differences.",
      "enhance compare"};
  app.formatter(HelpFormatter());
  std::string in, out, csv, svg;
  app.add_option("IN", in, "the file before")->required();
  app.add_option("OUT", out, "the file after: the same length, at any rate")->required();
  AddMeasureOutputs(app, csv, svg);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  return MeasureFiles({in, out}, csv, svg);
}

}  // namespace enhance
