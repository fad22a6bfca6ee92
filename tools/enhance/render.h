// Rendering a file through one effect instance.
#ifndef ENHANCE_RENDER_H
#define ENHANCE_RENDER_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "samples.h"
#include "stream.h"

namespace enhance {

constexpr double kDefaultQuality = 0.9;
// The peak-safe default's ceiling, dBFS.
constexpr double kPeakSafeDb = -1.0;
// --headroom's limits: the most it raises a quiet file by, and the peak
// (untrimmed output, dBFS) below which a file is near silence, left alone
// so that its dither and noise are not raised.
constexpr double kMaxRaiseDb = 12.0;
constexpr double kQuietDb = -60.0;

struct RenderOptions {
  std::string in, out;  // "-": standard input, standard output
  std::optional<LibFormat> format;  // forced library format, and OUT's
  EffectSettings effect;
  // The trim before the effect, in dB; 0 leaves the samples untouched.
  double gainDb = 0.0;
  // Without a trim asked for (gainDb, headroomDb, matchLoudness): a
  // measuring pass finds the output's peak, and a render that would peak
  // above kPeakSafeDb is trimmed down to it, never up. False (--gain given):
  // gainDb alone.
  bool peakSafe = true;
  // Instead, the trim that puts the output's sample peak this far below
  // full scale, found by a measuring pass: up by kMaxRaiseDb at most, and
  // none for an output that peaks below kQuietDb untrimmed.
  std::optional<double> headroomDb;
  // Instead (or with headroomDb, whichever trim is quieter), the trim that
  // makes the output's integrated loudness IN's, the effect on throughout;
  // blocks the effect passes through bypassed then take IN untrimmed.
  bool matchLoudness = false;
  bool resample = false;  // run the effect at the nearest designed rate
  double quality = kDefaultQuality;  // lossy outputs, 0 to 1
  bool qualityGiven = false;
  std::string type;  // OUT's container by extension name; empty: from OUT
  bool progress = false;  // draw a progress bar on stderr
  bool notes = true;      // say on stderr what was converted, chosen or dropped
  // Where warnings go as they come: each printed on stderr, or kept here.
  std::vector<std::string>* warnings = nullptr;
  // Called on the rendering thread with the share of the work done, 0 to 1.
  std::function<void(double)> progressed;
};

// Which option chose the trim.
enum class TrimFrom { Gain, PeakSafe, Headroom, MatchLoudness };

struct RenderReport {
  PassStats stats;
  int rate = 0, channels = 0;
  int left = 0, right = 1;  // the channels the effect took (0 and 0: mono)
  LibFormat format = LibFormat::S16;  // the effect's
  std::uint32_t effectRate = 0;
  bool floatOut = false;      // OUT holds floats (or a lossy codec)
  double gainDb = 0.0;        // the trim applied
  TrimFrom trimFrom = TrimFrom::Gain;
  // The trim the other option would have chosen, when both were given.
  double otherTrimDb = NAN;
  // With matchLoudness: the integrated loudness of IN and of OUT, in LUFS.
  double inLufs = NAN, outLufs = NAN;
  // What limited --headroom's trim ("near silence, left at unity ..."),
  // for the summary and the batch table; empty when nothing did.
  std::string trimNote;
  double wallSeconds = 0.0;
  // When samples reached the limiter's ceiling or went beyond full scale:
  // the trim that would have kept them within (NaN if none would).
  std::optional<double> suggestedGainDb;
};

// Renders options.in to options.out; throws Failure. OUT appears only
// complete. Holds no state between calls: renders of different files may
// run on different threads (with progress off).
RenderReport Render(const RenderOptions& options);

// What a pass through a fresh instance in float produces, without writing
// anything: the sample peak of the effect's left and right, and with
// `loudness` the integrated loudness of IN's and of the output's
// (-inf where no block passes the gates).
struct Measurement {
  double peak = 0.0;
  double inLufs = NAN, outLufs = NAN;
};
Measurement Measure(Pass pass, FrameSource& in, bool loudness);

// The warning that samples reached the limiter's ceiling or went beyond
// full scale, with the way to avoid it; empty when none did.
std::string ClipWarning(const RenderOptions& options, const RenderReport& report);

// The trim applied and the option that chose it ("-8.31 dB (--match-loudness)");
// empty when there was none.
std::string TrimText(const RenderOptions& options, const RenderReport& report);

// The warning that output samples were not finite and written as 0; empty
// when none were.
std::string NonFiniteOutWarning(const RenderOptions& options, const RenderReport& report);

// IN's peak for the summary: "not finite" for a file that holds a NaN or an
// infinity, although the effect got 0 in their place.
std::string PeakInText(const PassStats& stats);

// What became of IN's channels when they are not a stereo pair ("mono: no
// width, ..."); empty for stereo.
std::string ChannelsText(const RenderReport& report);

// Prints the summary of a render and its warnings on stderr; with `summary`
// false only the warnings.
void PrintSummary(const RenderOptions& options, const RenderReport& report, bool summary);

}  // namespace enhance

#endif
