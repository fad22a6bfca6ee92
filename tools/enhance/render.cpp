#include "render.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <tuple>

#include "failure.h"
#include "formats.h"
#include "loudness.h"
#include "pending_file.h"
#include "resampler.h"
#include "sound_file.h"
#include "tags.h"

namespace enhance {

namespace {

// Writes what the effect gives back into OUT's frames, which are laid out as
// IN's: the effect's left and right into the channels they came from (its
// left alone into a mono file's one), the others from the input as they
// were (or converted like the others when OUT's sample format differs from
// IN's).
class FileSink : public FrameSink {
 public:
  FileSink(OutputFile& out, const Pass& pass, FileKind outKind)
      : out_(out), inKind_(pass.inKind), outKind_(outKind), channels_(pass.channels), left_(pass.left),
        right_(pass.right), via_(pass.lib), block_(static_cast<std::size_t>(pass.effect.block)),
        scratch_(block_ * LibBytes(via_)) {
    if (outKind.IsFloat()) floats_.resize(block_ * static_cast<std::size_t>(channels_));
    else ints_.resize(block_ * static_cast<std::size_t>(channels_));
  }

  void Take(const LibLane (&stereo)[2], const FileFrames& input, std::size_t n) override {
    const FileFrames frames{outKind_, ints_.data(), floats_.data(), channels_};
    const std::optional<LibLane> from = BothAsOne(stereo);
    const std::optional<FileLane> to = BothAsOne(frames, left_, right_);
    if (from && to) {
      FromLibrary(*from, *to, 2 * n, clips_);
    } else {
      FromLibrary(stereo[0], frames.Lane(left_), n, clips_);
      if (right_ != left_) FromLibrary(stereo[1], frames.Lane(right_), n, clips_);
    }
    for (int c = 0; c < channels_; ++c) {
      if (c == left_ || c == right_) continue;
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
    if (loudness_ || images_) Measure(input, frames, to, n);
    if (outKind_.IsFloat()) out_.Write(floats_.data(), static_cast<sf_count_t>(n));
    else out_.Write(ints_.data(), static_cast<sf_count_t>(n));
  }

  // Measures from now on the loudness of the pair as written, and the
  // images of IN's pair and of OUT's: `images` takes four channels.
  void MeasureWith(BackgroundMeter* loudness, BackgroundMeter* images) {
    loudness_ = loudness;
    images_ = images;
    meterFrames_.resize(4 * block_);
  }

  std::uint64_t clips() const { return clips_.count; }

 private:
  // The meters' frames, as floats at full scale: a stereo file's pairs in
  // one pass each, others channel by channel. They are made in a block's
  // buffer, which stays in the cache, and copied into the meter's: written
  // there directly, a few bytes at a time into lines no longer cached,
  // they cost several times the copy.
  void Measure(const FileFrames& input, const FileFrames& output, const std::optional<FileLane>& outPair,
               std::size_t n) {
    const std::optional<FileLane> inPair = BothAsOne(input, left_, right_);
    Clips none;
    auto asFloats = [&](const FileFrames& from, int c, float* to, std::size_t stride) {
      ToLibrary(from.Lane(c ? right_ : left_), {LibFormat::F32, reinterpret_cast<unsigned char*>(to + c), stride},
                n, none);
    };
    if (loudness_) {
      float* const to = meterFrames_.data();
      if (outPair) ToLibrary(*outPair, {LibFormat::F32, reinterpret_cast<unsigned char*>(to), 1}, 2 * n, none);
      else
        for (int c = 0; c < 2; ++c) asFloats(output, c, to, 2);
      loudness_->Add(to, n);
    }
    if (images_) {
      float* const to = meterFrames_.data();
      if (inPair && outPair) {
        PairsToFloats(*inPair, *outPair, n, to);
      } else {
        for (int c = 0; c < 2; ++c) {
          asFloats(input, c, to, 4);
          asFloats(output, c, to + 2, 4);
        }
      }
      images_->Add(to, n);
    }
  }

  OutputFile& out_;
  FileKind inKind_, outKind_;
  int channels_, left_, right_;
  LibFormat via_;
  std::size_t block_;
  std::vector<unsigned char> scratch_;
  std::vector<std::int32_t> ints_;
  std::vector<float> floats_;
  Clips clips_;
  BackgroundMeter* loudness_ = nullptr;
  BackgroundMeter* images_ = nullptr;
  std::vector<float> meterFrames_;  // a block of four channels
};

class NoSink : public FrameSink {
 public:
  void Take(const LibLane (&)[2], const FileFrames&, std::size_t) override {}
};

// Measures the integrated loudness of a pass's input and output, the
// effect's left and right, as floats at full scale, each on a thread of its
// own beside the pass.
// With `input`, IN's pair is measured too; with `image`, of both pairs' Image
// as much as it asks.
class LoudnessSink : public FrameSink {
 public:
  LoudnessSink(const Pass& pass, bool input, ImageParts image)
      : pass_(pass), out_(2, static_cast<int>(pass.rate), LoudnessScope::Integrated, image) {
    if (input) in_.emplace(2, static_cast<int>(pass.rate), LoudnessScope::Integrated, image);
  }

  void Take(const LibLane (&stereo)[2], const FileFrames& input, std::size_t n) override {
    frames_.resize(2 * n);
    Clips none;
    if (in_) {
      for (int c = 0; c < 2; ++c)
        ToLibrary(input.Lane(pass_.Source(c)),
                  {LibFormat::F32, reinterpret_cast<unsigned char*>(frames_.data() + c), 2}, n, none);
      in_->Add(frames_.data(), n);
    }
    for (int c = 0; c < 2; ++c) FromLibrary(stereo[c], {FileKind{0}, nullptr, frames_.data() + c, 2}, n, none);
    out_.Add(frames_.data(), n);
  }

  double InLufs() { return in_ ? in_->Result().integratedLufs : NAN; }
  double OutLufs() { return out_.Result().integratedLufs; }
  // After InLufs and OutLufs.
  Image InImage() const { return in_ ? in_->ImageResult() : Image{}; }
  Image OutImage() const { return out_.ImageResult(); }

 private:
  const Pass& pass_;
  std::optional<BackgroundMeter> in_;
  BackgroundMeter out_;
  std::vector<float> frames_;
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

void Warn(const RenderOptions& o, const std::string& text) {
  if (o.warnings) o.warnings->push_back(text);
  else std::fprintf(stderr, "enhance: warning: %s\n", text.c_str());
}

// OUT's container could not hold IN's samples, and no --format chose others.
void NoteFallbackFormat(const RenderOptions& o, const std::string& outName, int inFormat, int outFormat) {
  const int wanted = PreferredSubtype(inFormat & SF_FORMAT_SUBMASK), got = outFormat & SF_FORMAT_SUBMASK;
  const FileKind kind = KindOf(got);
  if (o.format || IsLossy(got) || got == wanted || kind.bits == KindOf(wanted).bits) return;
  const std::string written = kind.IsFloat() ? "float" : std::to_string(kind.bits) + "-bit";
  Note(o, outName, "the container holds no " + FormatName(wanted) + " samples; written as " + written +
                       " (--format chooses another)");
}

void WarnNonFinite(const RenderOptions& o, const std::string& inName, const PassStats& s, int rate) {
  if (s.nonFinite == 0) return;
  char text[300];
  std::snprintf(text, sizeof text, "%s: %llu sample%s not finite (NaN or infinite), the first at %.3f s; "
                                   "replaced by 0 before the effect",
                inName.c_str(), static_cast<unsigned long long>(s.nonFinite), s.nonFinite == 1 ? " is" : "s are",
                static_cast<double>(s.firstNonFinite) / rate);
  Warn(o, text);
}

std::string OutName(const std::string& out) { return out == "-" ? "standard output" : out; }

// Puts OUT in place with IN's tags and pictures, and fresh loudness tags
// with --replaygain; notes what OUT's container could not keep. The strings
// that OUT's writer (libsndfile or FFmpeg's muxer) could not keep count as
// lost only where no tags are written after it.
void CommitWithTags(const RenderOptions& o, const InputFile& input, OutputFile& out,
                    const RenderReport& report, const std::vector<std::string>& lostStrings) {
  const std::string outName = OutName(o.out);
  Tags tags;
  if (const int fd = input.Reopen(); fd >= 0) {
    tags = ReadTags(fd);
    close(fd);
  }
  std::optional<TrackLoudness> loudness;
  if (o.replayGain && std::isfinite(report.outLufs) && std::isfinite(report.stats.peakOut))
    loudness = TrackLoudness{report.outLufs, report.stats.peakOut};
  std::optional<std::vector<std::string>> notes;
  out.Commit([&](int fd) { notes = WriteTags(fd, tags, loudness); });
  if (!notes && !lostStrings.empty()) {
    std::string list;
    for (const std::string& s : lostStrings) list += (list.empty() ? "" : ", ") + s;
    Note(o, outName, "OUT's container keeps no " + list);
  }
  if (!notes && !tags.empty() && !IsStreamPath(o.out)) {
    // Only libsndfile's few strings went in.
    static const char* const kStringKeys[] = {"TITLE", "COPYRIGHT", "ENCODER", "ARTIST",      "COMMENT",
                                              "DATE",  "ALBUM",     "LICENSE", "TRACKNUMBER", "GENRE"};
    std::string list;
    for (const auto& [key, values] : tags.text)
      if (std::find(std::begin(kStringKeys), std::end(kStringKeys), key) == std::end(kStringKeys))
        list += (list.empty() ? "" : ", ") + key;
    if (!tags.pictures.empty())
      list += (list.empty() ? "" : ", ") + std::to_string(tags.pictures.size()) + " picture" +
              (tags.pictures.size() > 1 ? "s" : "");
    if (!list.empty()) Note(o, outName, "OUT's container keeps no " + list + " (FLAC, WAV, AIFF, Ogg and MP3 do)");
  }
  if (notes)
    for (const std::string& note : *notes) Note(o, outName, note);
  const bool written = notes.has_value();
  if (!tags.dropped.empty() && !o.replayGain)
    Note(o, outName, "IN's loudness tags (" + std::to_string(tags.dropped.size()) +
                         ") are dropped: the effect changes the loudness (--replaygain writes fresh ones)");
  if (o.replayGain && !loudness)
    Note(o, outName, "no loudness tags written: the output has no integrated loudness (silent or shorter than 0.4 s)");
  else if (o.replayGain && !written)
    Note(o, outName, IsStreamPath(o.out) ? "no loudness tags written: tags are written into files only, not streams"
                                         : "no loudness tags written: OUT's container keeps no such tags");
  if (!written && !tags.empty() && IsStreamPath(o.out))
    Note(o, outName, "IN's tags and pictures are not carried over: they are written into files only, not streams");
}

// The most a measuring pass keeps of IN's frames in memory for the render:
// 12 minutes of stereo at 44100 Hz. Longer files are decoded again.
constexpr std::size_t kKeepBytes = std::size_t{256} << 20;

// The largest magnitude, relative to full scale, that the effect's integer
// path writes below its ceiling: a processed sample below it stays below.
double CeilingLevel(LibFormat f) {
  return LimiterCeiling(f) / (f == LibFormat::S16 ? 32767.0 : 8388608.0);
}

}  // namespace

Measurement Measure(Pass pass, FrameSource& in, bool loudness, ImageParts image, bool input) {
  pass.lib = LibFormat::F32;
  Measurement m;
  if (!loudness && image == ImageParts::None) {
    NoSink none;
    const PassStats stats = RunPass(pass, in, none);
    m.peak = stats.peakOut;
    m.strength = stats.strength;
    return m;
  }
  LoudnessSink sink(pass, loudness || (image != ImageParts::None && input), image);
  const PassStats stats = RunPass(pass, in, sink);
  m.peak = stats.peakOut;
  m.strength = stats.strength;
  m.inLufs = sink.InLufs();
  m.outLufs = sink.OutLufs();
  m.inImage = sink.InImage();
  m.outImage = sink.OutImage();
  return m;
}

bool WithinMono(const Image& in, const Image& out, bool correlation) {
  if (out.foldDownLu - in.foldDownLu < -kMonoSafeLu) return false;
  return !correlation || !(out.correlation < 0.0 && out.correlation < in.correlation);
}

MonoSafeSearch FindMonoSafe(const Pass& pass, const Image& in, const Measurement& asked, bool correlation,
                            const std::function<FrameSource&()>& again) {
  MonoSafeSearch found{asked.strength, asked, WithinMono(in, asked.outImage, correlation), 0};
  if (found.within) return found;
  // The strength moves only the side gain: the fold-down, the output's mid,
  // is the same at every strength, so each pass measures only the pair's
  // loudness and correlation, and the fold-down's loudness is the one asked.
  const double foldLufs = asked.outImage.foldDownLu + asked.outLufs;
  // How far an output's side is beyond its limits, in dB, > 0 outside. A
  // fold-down change F (LU, <= 0) is a side-to-mid ratio r = 10^(-F / 10) - 1,
  // and so is a correlation c, through F = 10 log10((1 + c) / 2) (two
  // channels of one level); the excess is r against the limit's r, in dB.
  // Each 10 % of strength adds about 2 dB of side, so the excess is near a
  // line in the strength: a first guess from that slope, then false
  // position between the strengths known within and not.
  auto excess = [&](const Image& out) {
    double e = -HUGE_VAL;
    auto against = [&e](double f, double limit) {
      if (std::isnan(f) || std::isnan(limit)) return;
      const double r = std::pow(10.0, -f / 10.0) - 1.0, most = std::pow(10.0, -limit / 10.0) - 1.0;
      e = std::max(e, most > 0.0 ? 10.0 * std::log10(std::max(r, 1e-12) / most) : f < limit ? 60.0 : -60.0);
    };
    against(out.foldDownLu, in.foldDownLu - kMonoSafeLu);
    if (correlation && !std::isnan(out.correlation)) {
      const double least = std::isnan(in.correlation) ? 0.0 : std::min(0.0, in.correlation);
      against(10.0 * std::log10((1.0 + out.correlation) / 2.0), 10.0 * std::log10((1.0 + least) / 2.0));
    }
    return std::clamp(e, -60.0, 60.0);
  };
  auto at = [&](int strength) {
    Pass p = pass;
    p.effect.strength = strength;
    p.progress = false;
    p.progressed = nullptr;
    ++found.passes;
    Measurement m = Measure(p, again(), false, ImageParts::Correlation, false);
    if (std::isfinite(foldLufs) && std::isfinite(m.outLufs)) m.outImage.foldDownLu = foldLufs - m.outLufs;
    return m;
  };
  constexpr double kDbPerPercent = 0.2;
  int lo = 0, hi = asked.strength;  // lo 0: no strength known within yet
  double excessLo = NAN, excessHi = excess(asked.outImage);
  Measurement lowest = asked;  // of strength 1, where it was measured
  while (hi - lo > 1 && found.passes < kMonoSafePasses) {
    int s;
    if (lo == 0 && found.passes == kMonoSafePasses - 1) s = 1;  // the last pass: whether any strength holds
    else if (lo == 0) s = hi - static_cast<int>(std::ceil(excessHi / kDbPerPercent));
    else s = lo + static_cast<int>(std::floor((hi - lo) * -excessLo / (excessHi - excessLo)));
    s = std::clamp(s, std::max(lo + 1, 1), hi - 1);
    const Measurement m = at(s);
    if (WithinMono(in, m.outImage, correlation)) {
      lo = s, excessLo = std::min(excess(m.outImage), -1e-3);
      found = {s, m, true, found.passes};
    } else {
      hi = s, excessHi = std::max(excess(m.outImage), 1e-3);
      if (s == 1) lowest = m;
    }
  }
  if (lo == 0) found = {1, lowest, false, found.passes};
  return found;
}

RenderReport Render(const RenderOptions& o) {
  const InputFile input(o.in);
  std::unique_ptr<Decoder> in = input.Open();
  const DecodedInfo inInfo = in->info();
  CheckDistinct(o.in, o.out);
  const std::string& inName = input.name();
  const std::string outName = OutName(o.out);
  const int channels = inInfo.channels;
  if (o.matchLoudness && inInfo.rate < kLoudnessMinRate)
    throw Failure(inName, std::to_string(inInfo.rate) + " Hz; loudness is measured from " +
                              std::to_string(kLoudnessMinRate) + " Hz up (--match-loudness)");

  // OUT's container and sample format.
  const bool stream = IsStreamPath(o.out);
  const Container container = ChooseContainer(o.out == "-" ? "" : o.out, o.type, inInfo.format);
  if (stream && !Streams(container.major))
    throw Failure(outName, FormatName(container.major) +
                               " needs seeking to be written; standard output, pipes and devices take " +
                               StreamableList() + " (--type names one)");
  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.rate;
  outInfo.channels = channels;
  outInfo.format = ChooseOutputFormat(container, inInfo.format, o.format, channels, inInfo.rate, outName);
  const bool lossyOut = IsLossy(outInfo.format & SF_FORMAT_SUBMASK);
  NoteFallbackFormat(o, outName, inInfo.format, outInfo.format);

  // The pass: the effect's format and rate.
  const int inSubtype = inInfo.format & SF_FORMAT_SUBMASK;
  const std::uint32_t rate = static_cast<std::uint32_t>(inInfo.rate);
  Pass pass;
  pass.effect = o.effect;
  pass.channels = channels;
  std::tie(pass.left, pass.right) = inInfo.front;
  pass.rate = rate;
  pass.inKind = KindOf(inSubtype);
  pass.effectRate = o.resample && !IsDesignedRate(rate) ? DesignedRateNear(rate) : rate;
  const bool resampled = pass.effectRate != rate;
  pass.lib = resampled ? LibFormat::F32 : o.format.value_or(LibFormatFor(pass.inKind));
  pass.progress = o.progress;
  pass.announcedFrames = inInfo.frames;
  pass.exactFrames = inInfo.exactFrames;
  pass.inName = inName;

  if (inSubtype != SubtypeOf(pass.lib))
    Note(o, inName, FormatName(inSubtype) + " samples are converted to " + LibName(pass.lib) + " for the " +
                        (resampled ? "resampler and the effect" : "effect") +
                        (o.format && !resampled ? " (--format)"
                         : (outInfo.format & SF_FORMAT_SUBMASK) == inSubtype || lossyOut ? " and back"
                                                                                          : ""));
  if (resampled) {
    Note(o, inName, "resampled to " + std::to_string(pass.effectRate) + " Hz for the effect and back (--resample)");
  } else if (!IsDesignedRate(rate)) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s: the effect is designed for 32000, 44100 and 48000 Hz; at %u Hz it runs its 48000 Hz "
                  "filters, whose frequencies move to %.3g times theirs, and sounds different (--resample "
                  "runs it at %u Hz)",
                  inName.c_str(), rate, rate / 48000.0, DesignedRateNear(rate));
    Warn(o, text);
  }
  if (o.qualityGiven && !lossyOut)
    Note(o, "--quality", "applies to lossy outputs only; " + FormatName(outInfo.format & SF_FORMAT_SUBMASK) +
                             " is written exactly");

  RenderReport report;
  report.rate = inInfo.rate;
  report.channels = channels;
  report.left = pass.left;
  report.right = pass.right;
  report.format = pass.lib;
  report.effectRate = pass.effectRate;
  report.floatOut = KindOf(outInfo.format & SF_FORMAT_SUBMASK).IsFloat();
  report.gainDb = o.gainDb;
  // The share of the work done, for the caller: a measuring pass, if any, and
  // the render take equal parts.
  // A render bypassed throughout is IN as it is, and the default leaves it so.
  const bool peakSafe = o.peakSafe && !o.headroomDb && !o.matchLoudness &&
                        !(o.effect.bypass && o.effect.bypassAt.empty());
  // The image is measured where it has one and loudness can be measured.
  const bool image = channels >= 2 && inInfo.rate >= kLoudnessMinRate;
  const bool monoSafe = o.monoSafe && image;
  const bool measure = peakSafe || o.headroomDb || o.matchLoudness || monoSafe;
  const int passes = measure ? 2 : 1;
  auto progressIn = [&](int k) -> std::function<void(std::int64_t)> {
    if (!o.progressed || inInfo.frames <= 0 || inInfo.frames == SF_COUNT_MAX) return {};
    const double total = static_cast<double>(inInfo.frames);
    return [&o, k, passes, total](std::int64_t done) {
      o.progressed((k + std::min(1.0, static_cast<double>(done) / total)) / passes);
    };
  };
  // A pass that measures first keeps IN's frames, where they fit, for the
  // render: decoding them again would cost about as much as the effect.
  std::optional<FrameSource> source;
  source.emplace(*in, pass.inKind, channels, passes == 2 ? kKeepBytes : 0, inInfo.frames);
  auto again = [&] {
    if (source->Kept()) {
      source->Rewind();
    } else {
      source.reset();
      in = input.Open();
      source.emplace(*in, pass.inKind, channels);
    }
  };
  if (measure) {
    // The loudness is matched with the effect on throughout: the trim then
    // holds for every block that the effect processes.
    Pass measuring = pass;
    if (o.matchLoudness) {
      measuring.effect.bypass = false;
      measuring.effect.bypassAt.clear();
    }
    measuring.progressed = progressIn(0);
    measuring.bar = {0.0, 0.5, "measuring"};
    Measurement m = Measure(measuring, *source, o.matchLoudness, monoSafe ? ImageParts::All : ImageParts::None);
    if (monoSafe) {
      measuring.progress = false;
      const MonoSafeSearch found = FindMonoSafe(measuring, m.inImage, m, false, [&]() -> FrameSource& {
        again();
        return *source;
      });
      report.askedStrength = m.strength;
      report.monoSafeStrength = found.strength;
      report.monoSafeWithin = found.within;
      pass.effect.strength = found.strength;
      const double inLufs = m.inLufs;
      m = found.measurement;
      m.inLufs = inLufs;
    }
    double trim = report.gainDb;
    if (o.matchLoudness) {
      if (m.inLufs == -HUGE_VAL)
        throw Failure(inName, "has no integrated loudness to match (silent, below -70 LUFS throughout, or "
                              "shorter than 0.4 s); render it without --match-loudness");
      if (!std::isfinite(m.peak) || std::isnan(m.outLufs))
        throw Failure(inName, "the effect's output is not finite; no trim can match its loudness");
      if (m.outLufs == -HUGE_VAL) throw Failure(inName, "the effect's output has no integrated loudness to match");
      report.inLufs = m.inLufs;
      trim = m.inLufs - m.outLufs;
      report.trimFrom = TrimFrom::MatchLoudness;
    }
    if (peakSafe && m.peak > FromDb(kPeakSafeDb)) {
      trim = kPeakSafeDb - ToDb(m.peak);
      report.trimFrom = TrimFrom::PeakSafe;
    }
    if (o.headroomDb) {
      // Up by kMaxRaiseDb at most; near silence not at all, so that its
      // dither and noise stay where they were.
      double headroomTrim = 0.0;
      std::string note;
      char text[200];
      if (!(m.peak > 0.0) || ToDb(m.peak) < kQuietDb) {
        std::snprintf(text, sizeof text, "peaks at %s untrimmed: near silence, left at unity (--headroom raises "
                                         "nothing that peaks below %.0f dBFS)",
                      Db(m.peak).c_str(), kQuietDb);
        note = text;
      } else {
        headroomTrim = -*o.headroomDb - ToDb(m.peak);
        if (headroomTrim > kMaxRaiseDb) {
          std::snprintf(text, sizeof text, "raised by %+.0f dB, the most --headroom raises: peaks at %s",
                        kMaxRaiseDb, Db(m.peak * FromDb(kMaxRaiseDb)).c_str());
          note = text;
          headroomTrim = kMaxRaiseDb;
        }
      }
      // With both, the quieter trim wins.
      if (!o.matchLoudness || headroomTrim < trim) {
        report.otherTrimDb = o.matchLoudness ? trim : NAN;
        trim = headroomTrim;
        report.trimFrom = TrimFrom::Headroom;
        report.trimNote = note;
      } else {
        report.otherTrimDb = headroomTrim;
      }
    }
    // A measured trim is taken down to a hundredth of a decibel, so that it
    // is the one the summary prints (and --gain with it renders the same),
    // and so that a last bit of difference in the C library's log10 from
    // one platform to another does not reach the samples.
    report.gainDb = trim == report.gainDb ? trim : std::floor(trim * 100.0) / 100.0;
    again();
  }
  pass.gain = FromDb(report.gainDb);
  pass.trimWhileBypassed = !o.matchLoudness;
  pass.progressed = progressIn(passes - 1);
  if (passes == 2) pass.bar = {0.5, 0.5, "rendering"};

  OutputFile out(o.out, outInfo);
  std::vector<std::string> lostStrings;
  if (out.get())
    for (const std::string& note : in->CopyTagsTo(out.get(), lostStrings)) Note(o, outName, note);
  else
    for (const std::string& note : out.SetTags(in->Strings(), in->ChannelMap(), lostStrings)) Note(o, outName, note);
  if (lossyOut && !out.SetQuality(o.quality, stream))
    Note(o, outName, "the encoder takes no quality setting; its default is used");
  FileSink sink(out, pass, KindOf(outInfo.format & SF_FORMAT_SUBMASK));
  // OUT's loudness through libebur128 where it is printed or tagged; the
  // images of IN's pair and OUT's side by side in one ImageMeter.
  std::optional<BackgroundMeter> outLoudness, images;
  if (o.matchLoudness || o.replayGain) outLoudness.emplace(2, inInfo.rate);
  if (image) images.emplace(4, inInfo.rate, LoudnessScope::Integrated, ImageParts::All, false);
  sink.MeasureWith(outLoudness ? &*outLoudness : nullptr, images ? &*images : nullptr);
  const auto started = std::chrono::steady_clock::now();
  report.stats = RunPass(pass, *source, sink);
  report.stats.outClips = sink.clips();
  WarnNonFinite(o, inName, report.stats, inInfo.rate);
  const std::string nonFiniteOut = NonFiniteOutWarning(o, report);
  if (!nonFiniteOut.empty()) Warn(o, nonFiniteOut);
  if (outLoudness) report.outLufs = outLoudness->Result().integratedLufs;
  if (image) {
    images->Result();
    report.inImage = images->ImageResult(0);
    report.outImage = images->ImageResult(1);
    if (!outLoudness) report.outLufs = images->ImageLufs(1);
  }
  CommitWithTags(o, input, out, report, lostStrings);
  report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // An image that falls apart: the strength that would have held it, found
  // as --mono-safe finds it (with the correlation too). OUT is in place
  // and whole: an interruption now only costs the advice.
  if (image && !monoSafe && !WithinMono(report.inImage, report.outImage, true)) {
    Pass searching = pass;
    searching.progress = false;
    searching.progressed = nullptr;
    // Its passes keep the render's trim, so that their loudness compares
    // with OUT's.
    Measurement asked;
    asked.outImage = report.outImage;
    asked.outLufs = report.outLufs;
    asked.strength = report.stats.strength;
    try {
      const MonoSafeSearch found = FindMonoSafe(searching, report.inImage, asked, true, [&]() -> FrameSource& {
        again();
        return *source;
      });
      report.monoSafeStrength = found.strength;
      report.monoSafeWithin = found.within;
    } catch (const Failure& f) {
      if (f.status != kExitInterrupted) throw;
    }
  }

  // Samples at the ceiling or beyond full scale: the trim that would have
  // kept them within, from the peak without the limiter. With
  // --match-loudness the advice is --headroom, which needs no figure.
  const bool integer = pass.lib != LibFormat::F32;
  if ((integer && report.stats.atCeiling > 0) || (!integer && report.stats.overFullScale > 0)) {
    double peak = report.stats.peakOut;
    if (o.matchLoudness) {
      report.suggestedGainDb = NAN;
      return report;
    }
    if (integer) {
      again();
      Pass measuring = pass;
      measuring.progressed = nullptr;
      measuring.progress = false;
      try {
        peak = Measure(measuring, *source, false).peak;
      } catch (const Failure& f) {
        // OUT is in place and whole: an interruption now only costs the
        // advice.
        if (f.status != kExitInterrupted) throw;
        return report;
      }
    }
    const double need = ToDb(peak / (integer ? CeilingLevel(pass.lib) : 1.0));
    report.suggestedGainDb = std::isfinite(need) ? report.gainDb - (std::floor(need * 10.0) + 1.0) / 10.0 : NAN;
  }
  return report;
}

std::string ClipWarning(const RenderOptions& o, const RenderReport& r) {
  if (!r.suggestedGainDb) return "";
  const PassStats& s = r.stats;
  const std::uint64_t count = r.format == LibFormat::F32 ? s.overFullScale : s.atCeiling;
  const double share = 100.0 * static_cast<double>(count) / (2.0 * static_cast<double>(std::max<std::int64_t>(s.frames, 1)));
  const char* where = r.format != LibFormat::F32 ? "at the limiter's ceiling"
                      : r.floatOut               ? "above 0 dBFS"
                                                 : "beyond full scale, clipped";
  char text[400];
  int n = std::snprintf(text, sizeof text, "%s: %llu sample%s (%.2g %%) %s", OutName(o.out).c_str(),
                        static_cast<unsigned long long>(count), count == 1 ? "" : "s", share, where);
  if (o.matchLoudness)
    std::snprintf(text + n, sizeof text - n, "; --headroom would have avoided it (the quieter trim wins, so the "
                                             "render is then quieter than IN)");
  else if (std::isfinite(*r.suggestedGainDb))
    std::snprintf(text + n, sizeof text - n, "; --gain %.1f would have avoided it (or --headroom)", *r.suggestedGainDb);
  return text;
}

std::string ImageText(const RenderReport& r) {
  const Image &in = r.inImage, &out = r.outImage;
  char text[200];
  int n = 0;
  if (!std::isnan(out.correlation))
    n = std::snprintf(text, sizeof text, "correlation %.2f -> %.2f", in.correlation, out.correlation);
  if (!std::isnan(out.foldDownLu))
    std::snprintf(text + n, sizeof text - n, "%smono fold-down %+.1f -> %+.1f LU", n ? ", " : "", in.foldDownLu,
                  out.foldDownLu);
  else if (n == 0)
    return "";
  return text;
}

std::string ImageWarning(const RenderOptions& o, const RenderReport& r) {
  if (WithinMono(r.inImage, r.outImage, true)) return "";
  const double lost = r.inImage.foldDownLu - r.outImage.foldDownLu;
  char text[500];
  int n = std::snprintf(text, sizeof text, "%s: the stereo image falls apart: %s", OutName(o.out).c_str(),
                        ImageText(r).c_str());
  if (lost > kMonoSafeLu) n += std::snprintf(text + n, sizeof text - n, " (%.1f LU lost beyond IN's)", lost);
  if (r.monoSafeStrength > 0 && !o.monoSafe) {
    if (r.monoSafeWithin)
      std::snprintf(text + n, sizeof text - n, "; --strength %d would keep the fold-down within %.0f LU of IN's "
                                               "and the correlation from falling below 0",
                    r.monoSafeStrength, kMonoSafeLu);
    else
      std::snprintf(text + n, sizeof text - n, "; even --strength 1 would not keep it");
  } else if (o.monoSafe && !r.monoSafeWithin) {
    std::snprintf(text + n, sizeof text - n, "; even strength 1 %%, which --mono-safe chose, does not keep it");
  }
  return text;
}

std::string NonFiniteOutWarning(const RenderOptions& o, const RenderReport& r) {
  const PassStats& s = r.stats;
  if (s.nonFiniteOut == 0) return "";
  char text[400];
  std::snprintf(text, sizeof text, "%s: %llu output sample%s not finite (the effect overflowed the float range), "
                                   "the first at %.3f s; written as 0",
                OutName(o.out).c_str(), static_cast<unsigned long long>(s.nonFiniteOut),
                s.nonFiniteOut == 1 ? " was" : "s were", static_cast<double>(s.firstNonFiniteOut) / r.rate);
  return text;
}

namespace {

// Where the trim came from, for the summary: empty for --gain.
std::string TrimReason(const RenderOptions& o, const RenderReport& r) {
  char text[160];
  const bool both = o.headroomDb && o.matchLoudness;
  if (r.trimFrom == TrimFrom::PeakSafe)
    std::snprintf(text, sizeof text, "down to peak at %.0f dBFS; --gain 0 renders it untrimmed", kPeakSafeDb);
  else if (r.trimFrom == TrimFrom::Headroom)
    std::snprintf(text, sizeof text, both ? "--headroom %g, quieter than --match-loudness's %+.2f dB" : "--headroom %g",
                  *o.headroomDb, r.otherTrimDb);
  else if (r.trimFrom == TrimFrom::MatchLoudness && both)
    std::snprintf(text, sizeof text, "--match-loudness, quieter than --headroom %g's %+.2f dB", *o.headroomDb,
                  r.otherTrimDb);
  else if (r.trimFrom == TrimFrom::MatchLoudness)
    std::snprintf(text, sizeof text, "--match-loudness");
  else
    return "";
  return text;
}

// IN's own peak, with the trim before the effect beside it: the output's
// peak follows from both.
std::string PeakInWithTrim(const RenderReport& r) {
  std::string text = PeakInText(r.stats);
  if (r.gainDb == 0.0) return text;
  char trim[48];
  std::snprintf(trim, sizeof trim, " (trim %+.2f dB)", r.gainDb);
  return text + trim;
}

}  // namespace

std::string TrimText(const RenderOptions& o, const RenderReport& r) {
  if (r.gainDb == 0.0 && r.trimFrom == TrimFrom::Gain) return "";
  char text[200];
  const std::string reason = TrimReason(o, r);
  std::snprintf(text, sizeof text, reason.empty() ? "%+.2f dB" : "%+.2f dB (%s)", r.gainDb, reason.c_str());
  return text;
}

std::string PeakInText(const PassStats& s) { return s.nonFinite > 0 ? "not finite" : Db(s.peakIn); }

std::string ChannelsText(const RenderReport& r) {
  if (r.channels == 1) return "mono: no width, the effect's response to centred sound";
  if (r.channels == 2) return "";
  const bool first = r.left == 0 && r.right == 1;
  return std::to_string(r.channels) + " channels: the effect on " + std::to_string(r.left + 1) + " and " +
         std::to_string(r.right + 1) + (first ? " (left and right)" : " (front left and right)") +
         ", the others copied";
}

void PrintSummary(const RenderOptions& o, const RenderReport& r, bool summary) {
  const PassStats& s = r.stats;
  const std::string outName = OutName(o.out);
  for (const std::string& warning : {ClipWarning(o, r), ImageWarning(o, r)})
    if (!warning.empty()) std::fprintf(stderr, "enhance: warning: %s\n", warning.c_str());
  if (!summary) return;
  const double seconds = r.rate > 0 ? static_cast<double>(s.frames) / r.rate : 0.0;
  std::fprintf(stderr, "enhance: %s: %lld frame%s, %.3f s at %d Hz, %s %s, preset %d, strength %d %%",
               outName.c_str(), static_cast<long long>(s.frames), s.frames == 1 ? "" : "s", seconds, r.rate,
               LibName(r.format), o.effect.planar ? "planar" : "interleaved", s.preset, s.strength);
  if (r.effectRate != static_cast<std::uint32_t>(r.rate)) std::fprintf(stderr, " at %u Hz", r.effectRate);
  if (s.switches > 0) std::fprintf(stderr, ", %d bypass switch%s", s.switches, s.switches == 1 ? "" : "es");
  const std::string trim = TrimText(o, r);
  if (!trim.empty()) std::fprintf(stderr, ", trim %s", trim.c_str());
  if (!r.trimNote.empty()) std::fprintf(stderr, "\nenhance: %s: %s", outName.c_str(), r.trimNote.c_str());
  if (o.monoSafe && r.monoSafeStrength > 0)
    std::fprintf(stderr, "\nenhance: --mono-safe: strength %d %%%s", r.monoSafeStrength,
                 !r.monoSafeWithin                    ? ", the least there is"
                 : r.monoSafeStrength == r.askedStrength ? ", as asked: the fold-down stays within 3 LU of IN's"
                                                         : ", the largest up to the one asked whose fold-down stays "
                                                           "within 3 LU of IN's");
  const std::string image = ImageText(r);
  if (!image.empty()) std::fprintf(stderr, "\nenhance: image: %s", image.c_str());
  const std::string channels = ChannelsText(r);
  if (!channels.empty()) std::fprintf(stderr, "\nenhance: %s", channels.c_str());
  if (o.matchLoudness) {
    std::fprintf(stderr, "\nenhance: loudness in %.2f LUFS, out %.2f LUFS", r.inLufs, r.outLufs);
    if (o.effect.bypass || !o.effect.bypassAt.empty())
      std::fprintf(stderr, " (the bypassed stretches are IN as it is)");
  }
  std::fprintf(stderr, "\nenhance: peak in %s, out %s", PeakInWithTrim(r).c_str(), Db(s.peakOut).c_str());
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
