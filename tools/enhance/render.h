// Rendering a file through one effect instance.
#ifndef ENHANCE_RENDER_H
#define ENHANCE_RENDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "samples.h"
#include "stream.h"

namespace enhance {

constexpr double kDefaultQuality = 0.9;

struct RenderOptions {
  std::string in, out;  // "-": standard input, standard output
  std::optional<LibFormat> format;  // forced library format, and OUT's
  EffectSettings effect;
  bool keepExtra = false;
  // The trim before the effect, in dB; 0 leaves the samples untouched.
  double gainDb = 0.0;
  // Instead, the trim that puts the output's sample peak this far below
  // full scale, found by a measuring pass.
  std::optional<double> headroomDb;
  bool resample = false;  // run the effect at the nearest designed rate
  double quality = kDefaultQuality;  // lossy outputs, 0 to 1
  bool qualityGiven = false;
  std::string type;  // OUT's container by extension name; empty: from OUT
  bool progress = false;  // draw a progress bar on stderr
  bool notes = true;      // say on stderr what was converted, chosen or dropped
};

struct RenderReport {
  PassStats stats;
  int rate = 0, channels = 0;
  LibFormat format = LibFormat::S16;  // the effect's
  std::uint32_t effectRate = 0;
  bool floatOut = false;      // OUT holds floats (or a lossy codec)
  double gainDb = 0.0;        // the trim applied
  double wallSeconds = 0.0;
  // When samples reached the limiter's ceiling or went beyond full scale:
  // the trim that would have kept them within (NaN if none would).
  std::optional<double> suggestedGainDb;
};

// Renders options.in to options.out; throws Failure. OUT appears only
// complete. Holds no state between calls: renders of different files may
// run on different threads (with progress off).
RenderReport Render(const RenderOptions& options);

// The sample peak of channels 0 and 1 of the output that `pass` produces,
// through a fresh instance in float, without writing anything.
double MeasurePeak(Pass pass, SNDFILE* in);

// Prints the summary of a render and its warnings on stderr; with `summary`
// false only the warnings.
void PrintSummary(const RenderOptions& options, const RenderReport& report, bool summary);

}  // namespace enhance

#endif
