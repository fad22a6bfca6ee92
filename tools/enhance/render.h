// Rendering a file through one effect instance.
#ifndef ENHANCE_RENDER_H
#define ENHANCE_RENDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "samples.h"

namespace enhance {

struct RenderOptions {
  std::string in, out;
  std::optional<LibFormat> format;  // forced library format, and OUT's
  bool planar = false;
  int block = 480;  // frames per Process call, 1 to MAX_BLOCK_FRAMES
  // Set on the instance only when given: a new instance already holds its
  // defaults, and a preset set again would only restart the filters.
  std::optional<int> preset, strength, fadeMs;
  bool bypass = false;
  std::vector<double> bypassAt;  // seconds; each toggles the bypass under a fade
  bool keepExtra = false;
  bool progress = false;  // draw a progress bar on stderr
  bool notes = true;      // say on stderr when samples are converted
};

struct RenderReport {
  std::int64_t frames = 0;
  int rate = 0, channels = 0;
  LibFormat format = LibFormat::S16;
  double wallSeconds = 0.0;
  double peakIn = 0.0, peakOut = 0.0;  // relative to full scale, channels 0 and 1
  std::uint64_t atCeiling = 0;         // integer path: samples at its limiter's ceiling
  std::uint64_t conversionClips = 0;   // samples saturated converting formats
  int switches = 0;                    // bypass switches started
  int preset = 0, strength = 0;        // as the instance reports them at the end
};

// Renders options.in to options.out; throws Failure. OUT appears only
// complete.
RenderReport Render(const RenderOptions& options);

// Prints the summary of a render on stderr.
void PrintSummary(const RenderOptions& options, const RenderReport& report);

// Set from a signal handler: the render stops and removes its temporary file.
void RequestStop();

}  // namespace enhance

#endif
