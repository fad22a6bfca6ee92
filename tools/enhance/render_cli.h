// The command-line options of a render, shared by `enhance IN OUT` and
// `enhance batch`.
#ifndef ENHANCE_RENDER_CLI_H
#define ENHANCE_RENDER_CLI_H

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "render.h"

namespace enhance {

// Values that need a check after parsing, before they reach RenderOptions.
struct RenderCli {
  std::string format, layout = "interleaved";
  int preset = 0, strength = 0, fadeMs = 0;
  bool quiet = false;
  bool keepExtra = false;  // what every render does now: taken and left unused
  std::optional<double> headroom;
  CLI::Option *gainOpt = nullptr, *presetOpt = nullptr, *strengthOpt = nullptr, *fadeOpt = nullptr, *qualityOpt = nullptr;
};

// Every option of a render but its files, into `o` or `raw`; `batch` words
// them for many files.
void AddRenderOptions(CLI::App& app, RenderOptions& o, RenderCli& raw, bool batch = false);

// Moves `raw` into `o` after parsing; throws Failure for a value the parser
// let through.
void FinishRenderOptions(const RenderCli& raw, RenderOptions& o);

// Help goes to stdout as asked; a parse error is one line that names the
// option, as CLI11 words it.
int UsageError(const CLI::App& app, const CLI::ParseError& e);

}  // namespace enhance

#endif
