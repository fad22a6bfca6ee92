// Rendering a file through one effect instance.
#ifndef ENHANCE_RENDER_H
#define ENHANCE_RENDER_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loudness.h"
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
  // Lower the strength, where the one asked would make the mono fold-down
  // lose more than kMonoSafeLu beyond IN's, to the largest that does not.
  bool monoSafe = false;
  bool replayGain = false;  // write loudness tags measured on the output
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
  // IN's image and OUT's as written (NaN figures for mono, or below
  // kLoudnessMinRate).
  Image inImage, outImage;
  // With --mono-safe the strength it chose; without, where the image fell
  // apart, the strength that would have held it (WithinMono with the
  // correlation); 0 when neither. Not within: even strength 1 does not.
  int monoSafeStrength = 0;
  bool monoSafeWithin = true;
  int askedStrength = 0;  // with --mono-safe: the strength asked (or the preset's)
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
// With `image`, the output's Image too, and IN's unless not `input`; and
// the strength the instance ran at.
struct Measurement {
  double peak = 0.0;
  double inLufs = NAN, outLufs = NAN;
  Image inImage, outImage;
  int strength = 0;
};
Measurement Measure(Pass pass, FrameSource& in, bool loudness, ImageParts image = ImageParts::None,
                    bool input = true);

// How far the mono fold-down of an output may fall below IN's before the
// render warns, and --mono-safe lowers the strength; in LU.
constexpr double kMonoSafeLu = 3.0;
// The most passes --mono-safe's search makes, beyond the measuring pass.
constexpr int kMonoSafePasses = 4;

// Whether an output's image holds up against IN's: its fold-down within
// kMonoSafeLu of IN's, and with `correlation` its correlation not fallen
// below 0. Figures that are NaN (silence) hold up.
bool WithinMono(const Image& in, const Image& out, bool correlation);

// The largest strength up to the one `asked` was measured at whose output
// holds up (WithinMono), found by passes through fresh instances in float
// that measure the output's loudness and correlation (each from the FrameSource
// `again` rewinds), kMonoSafePasses at most; strength 1, not within, where
// none is.
struct MonoSafeSearch {
  int strength = 0;
  Measurement measurement;  // of the pass at that strength
  bool within = true;
  int passes = 0;  // beyond the one asked
};
MonoSafeSearch FindMonoSafe(const Pass& pass, const Image& in, const Measurement& asked, bool correlation,
                            const std::function<FrameSource&()>& again);

// The warning that samples reached the limiter's ceiling or went beyond
// full scale, with the way to avoid it; empty when none did.
std::string ClipWarning(const RenderOptions& options, const RenderReport& report);

// The trim applied and the option that chose it ("-8.31 dB (--match-loudness)");
// empty when there was none.
std::string TrimText(const RenderOptions& options, const RenderReport& report);

// The warning that OUT's image fell apart (its correlation below 0, or its
// fold-down more than kMonoSafeLu below IN's), with the strength that
// would have held it; empty when it held.
std::string ImageWarning(const RenderOptions& options, const RenderReport& report);

// The image figures for the summary and the batch table ("correlation
// 0.39 -> -0.35, mono fold-down -1.7 -> -5.3 LU"); empty without them.
std::string ImageText(const RenderReport& report);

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
