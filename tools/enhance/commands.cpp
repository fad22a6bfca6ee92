#include "commands.h"

#include "failure.h"

namespace enhance {

#ifndef ENHANCE_HAVE_LIVE
int LiveMain(int, char**) {
  throw Failure("live", "this enhance was built without it: install libpipewire-0.3-dev and build again");
}
#endif

const Subcommand kSubcommands[] = {
    {"", "IN OUT [options]", RenderMain},
    {"response", "response [--preset N] [--rate HZ] [--csv FILE] [--svg FILE]", ResponseMain},
    {"test-signal", "test-signal OUT [--seconds S] [--rate HZ]", TestSignalMain},
    {"batch", "batch -o DIR [options] FILE...", BatchMain},
    {"analyze", "analyze FILE [--csv FILE] [--svg FILE]", AnalyzeMain},
    {"compare", "compare IN OUT [--csv FILE] [--svg FILE]", CompareMain},
    {"live", "live on|set|toggle|meter|status|off [options]", LiveMain},
};
const int kSubcommandCount = sizeof kSubcommands / sizeof kSubcommands[0];

std::string UsageLines() {
  std::string lines;
  for (const Subcommand& c : kSubcommands) {
    if (!lines.empty()) lines += '\n';
#ifdef ENHANCE_HAVE_LIVE
    lines += std::string("  enhance ") + c.synopsis;
#else
    if (c.main == LiveMain)
      lines += "  (this build has no `enhance live`: libpipewire-0.3-dev was missing when it was configured)";
    else
      lines += std::string("  enhance ") + c.synopsis;
#endif
  }
  return lines;
}

}  // namespace enhance
