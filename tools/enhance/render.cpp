#include "render.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "failure.h"
#include "formats.h"
#include "pending_file.h"
#include "resampler.h"
#include "sound_file.h"

namespace enhance {

namespace {

// Writes what the effect gives back into OUT's frames: channels 0 and 1 from
// the effect, the rest from the input as they were (or converted like the
// others when OUT's sample format differs from IN's).
class FileSink : public FrameSink {
 public:
  FileSink(OutputFile& out, FileKind inKind, FileKind outKind, int channels, LibFormat via, std::size_t block)
      : out_(out), inKind_(inKind), outKind_(outKind), channels_(channels), via_(via),
        scratch_(block * LibBytes(via)) {
    if (outKind.IsFloat()) floats_.resize(block * static_cast<std::size_t>(channels));
    else ints_.resize(block * static_cast<std::size_t>(channels));
  }

  void Take(const LibLane (&stereo)[2], const FileFrames& input, std::size_t n) override {
    const FileFrames frames{outKind_, ints_.data(), floats_.data(), channels_};
    for (int c = 0; c < 2; ++c) FromLibrary(stereo[c], frames.Lane(c), n, clips_);
    for (int c = 2; c < channels_; ++c) {
      const FileLane from = input.Lane(c), to = frames.Lane(c);
      if (inKind_.bits == outKind_.bits) {
        for (std::size_t j = 0; j < n; ++j) {
          if (inKind_.IsFloat()) to.floats[j * to.stride] = from.floats[j * from.stride];
          else to.ints[j * to.stride] = from.ints[j * from.stride];
        }
      } else {
        const LibLane via{via_, scratch_.data(), 1};
        ToLibrary(from, via, n, clips_);
        FromLibrary(via, to, n, clips_);
      }
    }
    if (outKind_.IsFloat()) out_.Write(floats_.data(), static_cast<sf_count_t>(n));
    else out_.Write(ints_.data(), static_cast<sf_count_t>(n));
  }

  std::uint64_t clips() const { return clips_.count; }

 private:
  OutputFile& out_;
  FileKind inKind_, outKind_;
  int channels_;
  LibFormat via_;
  std::vector<unsigned char> scratch_;
  std::vector<std::int32_t> ints_;
  std::vector<float> floats_;
  Clips clips_;
};

class NoSink : public FrameSink {
 public:
  void Take(const LibLane (&)[2], const FileFrames&, std::size_t) override {}
};

double FromDb(double db) { return db == 0.0 ? 1.0 : std::pow(10.0, db / 20.0); }
double ToDb(double level) { return 20.0 * std::log10(level); }

std::string Db(double level) {
  if (!(level > 0.0)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f dBFS", ToDb(level));
  return text;
}

void Note(const RenderOptions& o, const std::string& subject, const std::string& text) {
  if (o.notes) std::fprintf(stderr, "enhance: %s: %s\n", subject.c_str(), text.c_str());
}

std::string OutName(const std::string& out) { return out == "-" ? "standard output" : out; }

// The largest magnitude, relative to full scale, that the effect's integer
// path writes below its ceiling: a processed sample below it stays below.
double CeilingLevel(LibFormat f) {
  return LimiterCeiling(f) / (f == LibFormat::S16 ? 32767.0 : 8388608.0);
}

}  // namespace

double MeasurePeak(Pass pass, SNDFILE* in) {
  pass.lib = LibFormat::F32;
  NoSink none;
  return RunPass(pass, in, none).peakOut;
}

RenderReport Render(const RenderOptions& o) {
  const InputFile input(o.in);
  SF_INFO inInfo;
  SndFile in = input.Open(inInfo);
  CheckDistinct(o.in, o.out);
  const std::string& inName = input.name();
  const std::string outName = OutName(o.out);
  const int channels = inInfo.channels;
  if (channels == 1) throw Failure(inName, "mono input; the effect needs two channels");
  if (channels > 2 && !o.keepExtra)
    throw Failure(inName, std::to_string(channels) +
                              " channels; the effect is stereo (--keep-extra passes channels "
                              "3 and up through untouched)");
  if (channels > 255 && !o.effect.planar)
    throw Failure(inName, "more than 255 channels do not fit an interleaved frame; use --layout planar");

  // OUT's container and sample format.
  const bool stream = IsStreamPath(o.out);
  const Container container = ChooseContainer(o.out == "-" ? "" : o.out, o.type, inInfo.format);
  if (stream && !Streams(container.major))
    throw Failure(outName, FormatName(container.major) +
                               " needs seeking to be written; standard output, pipes and devices take " +
                               StreamableList() + " (--type names one)");
  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = channels;
  outInfo.format = ChooseOutputFormat(container, inInfo.format, o.format, channels, inInfo.samplerate, outName);
  const bool lossyOut = IsLossy(outInfo.format & SF_FORMAT_SUBMASK);

  // The pass: the effect's format and rate.
  const int inSubtype = inInfo.format & SF_FORMAT_SUBMASK;
  const std::uint32_t rate = static_cast<std::uint32_t>(inInfo.samplerate);
  Pass pass;
  pass.effect = o.effect;
  pass.channels = channels;
  pass.rate = rate;
  pass.inKind = KindOf(inSubtype);
  pass.effectRate = o.resample && !IsDesignedRate(rate) ? DesignedRateNear(rate) : rate;
  const bool resampled = pass.effectRate != rate;
  pass.lib = resampled ? LibFormat::F32 : o.format.value_or(LibFormatFor(pass.inKind));
  pass.progress = o.progress;
  pass.announcedFrames = inInfo.frames;
  pass.inName = inName;

  if (inSubtype != SubtypeOf(pass.lib))
    Note(o, inName, FormatName(inSubtype) + " samples are converted to " + LibName(pass.lib) + " for the " +
                        (resampled ? "resampler and the effect" : "effect") +
                        (o.format && !resampled ? " (--format)" : " and back"));
  if (resampled) {
    Note(o, inName, "resampled to " + std::to_string(pass.effectRate) + " Hz for the effect and back (--resample)");
  } else if (!IsDesignedRate(rate)) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.3g", rate / 48000.0);
    std::fprintf(stderr,
                 "enhance: warning: %s: the effect is designed for 32000, 44100 and 48000 Hz; at %u Hz it "
                 "runs its 48000 Hz filters, whose frequencies move to %s times theirs, and sounds "
                 "different (--resample runs it at %u Hz)\n",
                 inName.c_str(), rate, ratio, DesignedRateNear(rate));
  }
  if (o.qualityGiven && !lossyOut)
    Note(o, "--quality", "applies to lossy outputs only; " + FormatName(outInfo.format & SF_FORMAT_SUBMASK) +
                             " is written exactly");

  RenderReport report;
  report.rate = inInfo.samplerate;
  report.channels = channels;
  report.format = pass.lib;
  report.effectRate = pass.effectRate;
  report.floatOut = KindOf(outInfo.format & SF_FORMAT_SUBMASK).IsFloat();
  report.gainDb = o.gainDb;
  if (o.headroomDb) {
    const double peak = MeasurePeak(pass, in.get());
    if (!std::isfinite(peak)) throw Failure(inName, "the effect's output is not finite; no trim can set its peak");
    report.gainDb = peak > 0.0 ? -*o.headroomDb - ToDb(peak) : 0.0;
    in = input.Open(inInfo);
  }
  pass.gain = FromDb(report.gainDb);

  OutputFile out(o.out, outInfo);
  for (const std::string& note : CopyTags(in.get(), out.get())) Note(o, outName, note);
  if (lossyOut && !SetQuality(out.get(), o.quality, stream))
    Note(o, outName, "the encoder takes no quality setting; its default is used");
  FileSink sink(out, pass.inKind, KindOf(outInfo.format & SF_FORMAT_SUBMASK), channels, pass.lib,
                static_cast<std::size_t>(o.effect.block));
  const auto started = std::chrono::steady_clock::now();
  report.stats = RunPass(pass, in.get(), sink);
  report.stats.outClips = sink.clips();
  out.Commit();
  report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Samples at the ceiling or beyond full scale: the trim that would have
  // kept them within, from the peak without the limiter.
  const bool integer = pass.lib != LibFormat::F32;
  if ((integer && report.stats.atCeiling > 0) || (!integer && report.stats.overFullScale > 0)) {
    double peak = report.stats.peakOut;
    if (integer) {
      in = input.Open(inInfo);
      peak = MeasurePeak(pass, in.get());
    }
    const double need = ToDb(peak / (integer ? CeilingLevel(pass.lib) : 1.0));
    report.suggestedGainDb = std::isfinite(need) ? report.gainDb - (std::floor(need * 10.0) + 1.0) / 10.0 : NAN;
  }
  return report;
}

void PrintSummary(const RenderOptions& o, const RenderReport& r, bool summary) {
  const PassStats& s = r.stats;
  const std::string outName = OutName(o.out);
  if (r.suggestedGainDb) {
    const std::uint64_t count = r.format == LibFormat::F32 ? s.overFullScale : s.atCeiling;
    const double share = 100.0 * static_cast<double>(count) / (2.0 * static_cast<double>(std::max<std::int64_t>(s.frames, 1)));
    std::string where = r.format != LibFormat::F32 ? "at the limiter's ceiling"
                        : r.floatOut             ? "above 0 dBFS"
                                                 : "beyond full scale, clipped";
    std::fprintf(stderr, "enhance: warning: %s: %llu sample%s (%.2g %%) %s", outName.c_str(),
                 static_cast<unsigned long long>(count), count == 1 ? "" : "s", share, where.c_str());
    if (std::isfinite(*r.suggestedGainDb))
      std::fprintf(stderr, "; --gain %.1f would have avoided it (or --headroom)\n", *r.suggestedGainDb);
    else
      std::fprintf(stderr, "\n");
  }
  if (!summary) return;
  const double seconds = r.rate > 0 ? static_cast<double>(s.frames) / r.rate : 0.0;
  std::fprintf(stderr, "enhance: %s: %lld frame%s, %.3f s at %d Hz, %s %s, preset %d, strength %d %%",
               outName.c_str(), static_cast<long long>(s.frames), s.frames == 1 ? "" : "s", seconds, r.rate,
               LibName(r.format), o.effect.planar ? "planar" : "interleaved", s.preset, s.strength);
  if (r.effectRate != static_cast<std::uint32_t>(r.rate)) std::fprintf(stderr, " at %u Hz", r.effectRate);
  if (s.switches > 0) std::fprintf(stderr, ", %d bypass switch%s", s.switches, s.switches == 1 ? "" : "es");
  if (r.gainDb != 0.0) {
    std::fprintf(stderr, ", trim %+.2f dB", r.gainDb);
    if (o.headroomDb) std::fprintf(stderr, " (--headroom %g)", *o.headroomDb);
  }
  std::fprintf(stderr, "\nenhance: peak in %s, out %s", Db(s.peakIn).c_str(), Db(s.peakOut).c_str());
  if (r.format != LibFormat::F32)
    std::fprintf(stderr, "; %llu samples at the limiter's ceiling (\xc2\xb1%d)",
                 static_cast<unsigned long long>(s.atCeiling), LimiterCeiling(r.format));
  const std::uint64_t clips = s.inClips + s.outClips;
  if (clips > 0)
    std::fprintf(stderr, "; %llu samples clipped in format conversion", static_cast<unsigned long long>(clips));
  const int late = static_cast<int>(o.effect.bypassAt.size()) - s.switches;
  if (late > 0) std::fprintf(stderr, "; %d --bypass-at time%s past the end", late, late == 1 ? "" : "s");
  std::fprintf(stderr, "\n");
  if (r.wallSeconds > 0.0 && s.frames > 0) {
    const double speed = seconds / r.wallSeconds;
    std::fprintf(stderr, speed < 10 ? "enhance: %.3f s, %.2gx real time\n" : "enhance: %.3f s, %.0fx real time\n",
                 r.wallSeconds, speed);
  }
}

}  // namespace enhance
