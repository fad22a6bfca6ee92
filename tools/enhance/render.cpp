#include "render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "failure.h"
#include "msenhancer.h"
#include "pending_file.h"

namespace enhance {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

struct InstanceDeleter {
  void operator()(EffectInstance* fx) const { Deallocate(fx); }
};
using Instance = std::unique_ptr<EffectInstance, InstanceDeleter>;

std::string FormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
    return "unknown";
  return info.name;
}

// How libsndfile hands over each sample format: its integer depth, or float.
FileKind KindOf(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
      return {8};
    case SF_FORMAT_DWVW_12:
      return {12};
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_ALAC_16:
      return {16};
    case SF_FORMAT_ALAC_20:
      return {20};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24:
      return {24};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      return {32};
    default:  // float, double, lossy codecs: decoded as floats
      return {0};
  }
}

// The library format that holds a file's samples best: integers up to 24
// bits exactly in the narrowest integer format, the rest as float.
LibFormat LibFormatFor(FileKind k) {
  if (k.IsFloat() || k.bits > 24) return LibFormat::F32;
  return k.bits <= 16 ? LibFormat::S16 : LibFormat::S24;
}

int SubtypeOf(LibFormat f) {
  return f == LibFormat::S16 ? SF_FORMAT_PCM_16
                             : f == LibFormat::S24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

std::string Lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// OUT's container: the one its extension names, else IN's.
int ContainerFor(const std::string& out, int inMajor) {
  const auto slash = out.find_last_of('/');
  const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return inMajor;
  std::string ext = Lowercase(base.substr(dot + 1));
  if (ext == "aif") ext = "aiff";
  if (ext == "ogg") ext = "oga";
  SF_FORMAT_INFO info{};
  info.format = inMajor;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.extension &&
      ext == info.extension)
    return inMajor;  // WAV and WAVEX share an extension: keep IN's
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO major{};
    major.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major) == 0 &&
        major.extension && ext == major.extension)
      return major.format;
  }
  return inMajor;
}

Failure CannotRead(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0)
    return Failure(path, std::string("cannot read: ") + std::strerror(errno));
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Failure(path, "cannot read: is a directory");
  return Failure(path, std::string("unsupported format: ") + sf_strerror(nullptr));
}

// One channel of an interleaved file block.
FileLane Lane(FileKind kind, std::vector<std::int32_t>& ints, std::vector<float>& floats,
              int channels, int c) {
  if (kind.IsFloat()) return {kind, nullptr, floats.data() + c, std::size_t(channels)};
  return {kind, ints.data() + c, nullptr, std::size_t(channels)};
}

class Progress {
 public:
  Progress(bool on, std::int64_t total) : on_(on && total > 0), total_(total) {}
  void Update(std::int64_t done) {
    if (!on_) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == shown_) return;
    shown_ = percent;
    const int width = 40, filled = percent * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", percent);
    std::fflush(stderr);
  }
  ~Progress() {
    if (on_ && shown_ >= 0) std::fprintf(stderr, "\r%*s\r", 48, "");
  }

 private:
  bool on_;
  std::int64_t total_;
  int shown_ = -1;
};

void Set(EffectInstance* fx, std::uint32_t id, std::int32_t value) { SetParam(fx, id, &value); }

std::string Db(double level) {
  if (!(level > 0.0)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f dBFS", 20.0 * std::log10(level));
  return text;
}

}  // namespace

void RequestStop() { stopRequested = 1; }

RenderReport Render(const RenderOptions& o) {
  SF_INFO inInfo{};
  SndFile in(sf_open(o.in.c_str(), SFM_READ, &inInfo));
  if (!in) throw CannotRead(o.in);
  CheckDistinct(o.in, o.out);
  const int channels = inInfo.channels;
  if (channels == 1) throw Failure(o.in, "mono input; the effect needs two channels");
  if (channels > 2 && !o.keepExtra)
    throw Failure(o.in, std::to_string(channels) +
                            " channels; the effect is stereo (--keep-extra passes channels "
                            "3 and up through untouched)");
  if (channels > 255 && !o.planar)
    throw Failure(o.in, "more than 255 channels do not fit an interleaved frame; use --layout planar");

  const int inSubtype = inInfo.format & SF_FORMAT_SUBMASK;
  const int inMajor = inInfo.format & SF_FORMAT_TYPEMASK;
  const FileKind inKind = KindOf(inSubtype);
  const LibFormat lib = o.format.value_or(LibFormatFor(inKind));
  const bool native = inSubtype == SubtypeOf(lib);

  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = channels;
  const int outMajor = ContainerFor(o.out, inMajor);
  const int outSubtype = o.format ? SubtypeOf(*o.format) : inSubtype;
  const int endian = outMajor == inMajor ? inInfo.format & SF_FORMAT_ENDMASK : 0;
  outInfo.format = outMajor | outSubtype | endian;
  if (!sf_format_check(&outInfo))
    throw Failure(o.out, "unsupported format: " + FormatName(outMajor) + " cannot hold " +
                             FormatName(outSubtype) + " samples");
  const FileKind outKind = KindOf(outSubtype);

  if (!native && o.notes) {
    std::fprintf(stderr, "enhance: %s: %s samples are converted to %s for the effect%s\n",
                 o.in.c_str(), FormatName(inSubtype).c_str(), LibName(lib),
                 o.format ? " (--format)" : " and back");
  }

  const std::uint32_t rate = static_cast<std::uint32_t>(inInfo.samplerate);
  const std::uint8_t bits = static_cast<std::uint8_t>(LibBits(lib));
  Instance fx(InitEffect(bits, 2, o.planar ? 0 : 1, rate));
  if (!fx) throw Failure(o.in, "the effect refused the stream format");
  // Interleaved frames wider than two samples: the library processes the
  // first two and leaves the rest alone.
  const int width = o.planar ? 2 : channels;
  if (width != 2 && ReinitEffect(fx.get(), bits, static_cast<std::uint8_t>(width), 1, rate) != RESULT_OK)
    throw Failure(o.in, "the effect refused " + std::to_string(width) + "-sample frames");
  if (o.preset) Set(fx.get(), PARAM_PRESET, *o.preset);
  if (o.strength) Set(fx.get(), PARAM_STRENGTH, *o.strength);
  if (o.fadeMs) Set(fx.get(), PARAM_FADE_TIME, *o.fadeMs);
  if (o.bypass) Set(fx.get(), PARAM_BYPASS, 1);

  std::vector<std::int64_t> events;
  for (double t : o.bypassAt) events.push_back(std::llround(t * inInfo.samplerate));
  std::sort(events.begin(), events.end());

  PendingFile pending(o.out);
  SndFile out(sf_open_fd(pending.fd(), SFM_WRITE, &outInfo, SF_FALSE));
  if (!out) throw Failure(o.out, std::string("cannot write: ") + sf_strerror(nullptr));

  const std::size_t block = static_cast<std::size_t>(o.block);
  const std::size_t bytes = LibBytes(lib);
  std::vector<std::int32_t> inInts, outInts;
  std::vector<float> inFloats, outFloats;
  const std::size_t fileSamples = block * static_cast<std::size_t>(channels);
  if (inKind.IsFloat()) inFloats.resize(fileSamples);
  else inInts.resize(fileSamples);
  if (outKind.IsFloat()) outFloats.resize(fileSamples);
  else outInts.resize(fileSamples);
  // Library buffers: one of whole frames, or one per channel.
  std::vector<unsigned char> frames, planes[2], scratch(block * bytes);
  LibLane libLane[2];
  void* planePointers[2];
  void* buffer;
  if (o.planar) {
    for (int c = 0; c < 2; ++c) {
      planes[c].resize(block * bytes);
      planePointers[c] = planes[c].data();
      libLane[c] = {lib, planes[c].data(), 1};
    }
    buffer = planePointers;
  } else {
    frames.resize(block * width * bytes);
    for (int c = 0; c < 2; ++c) libLane[c] = {lib, frames.data() + c * bytes, std::size_t(width)};
    buffer = frames.data();
  }

  RenderReport report;
  report.rate = inInfo.samplerate;
  report.channels = channels;
  report.format = lib;
  Clips clips;
  bool bypassTarget = o.bypass;
  std::size_t nextEvent = 0;
  std::int64_t pos = 0;
  const auto started = std::chrono::steady_clock::now();
  {
    Progress progress(o.progress && inInfo.frames > 3LL * inInfo.samplerate, inInfo.frames);
    for (;;) {
      if (stopRequested) throw Failure(o.out, "interrupted; nothing written", kExitInterrupted);
      // Switches fall between blocks, so each block ends where one is due.
      for (; nextEvent < events.size() && events[nextEvent] <= pos; ++nextEvent) {
        bypassTarget = !bypassTarget;
        Set(fx.get(), PARAM_BYPASS, (bypassTarget ? 1 : 0) | BYPASS_WITH_FADE);
        ++report.switches;
      }
      sf_count_t want = static_cast<sf_count_t>(block);
      if (nextEvent < events.size()) want = std::min<sf_count_t>(want, events[nextEvent] - pos);
      const sf_count_t n = inKind.IsFloat() ? sf_readf_float(in.get(), inFloats.data(), want)
                                            : sf_readf_int(in.get(), inInts.data(), want);
      if (n <= 0) break;
      const std::size_t count = static_cast<std::size_t>(n);

      for (int c = 0; c < 2; ++c) {
        ToLibrary(Lane(inKind, inInts, inFloats, channels, c), libLane[c], count, clips);
        report.peakIn = std::max(report.peakIn, PeakLevel(libLane[c], count));
      }
      Process(buffer, buffer, fx.get(), static_cast<std::uint16_t>(count));
      for (int c = 0; c < 2; ++c) {
        report.peakOut = std::max(report.peakOut, PeakLevel(libLane[c], count));
        report.atCeiling += CountAtCeiling(libLane[c], count);
        FromLibrary(libLane[c], Lane(outKind, outInts, outFloats, channels, c), count, clips);
      }
      // Channels after the first two bypass the effect: copied as they are,
      // or converted like the others when OUT's format differs from IN's.
      for (int c = 2; c < channels; ++c) {
        const FileLane from = Lane(inKind, inInts, inFloats, channels, c);
        const FileLane to = Lane(outKind, outInts, outFloats, channels, c);
        for (std::size_t j = 0; inKind.bits == outKind.bits && j < count; ++j) {
          if (inKind.IsFloat()) to.floats[j * to.stride] = from.floats[j * from.stride];
          else to.ints[j * to.stride] = from.ints[j * from.stride];
        }
        if (inKind.bits != outKind.bits) {
          const LibLane via{lib, scratch.data(), 1};
          ToLibrary(from, via, count, clips);
          FromLibrary(via, to, count, clips);
        }
      }
      const sf_count_t written = outKind.IsFloat()
                                     ? sf_writef_float(out.get(), outFloats.data(), n)
                                     : sf_writef_int(out.get(), outInts.data(), n);
      if (written != n) throw Failure(o.out, std::string("cannot write: ") + sf_strerror(out.get()));
      pos += n;
      progress.Update(pos);
    }
  }
  if (sf_error(in.get()) != SF_ERR_NO_ERROR)
    throw Failure(o.in, std::string("read failed: ") + sf_strerror(in.get()));
  // A decoder that stops short of the length its header gives has lost the
  // rest: a shorter OUT would pass for a whole render.
  if (inInfo.frames > 0 && inInfo.frames != SF_COUNT_MAX && pos < inInfo.frames)
    throw Failure(o.in, "read failed: the file ends after " + std::to_string(pos) + " of the " +
                            std::to_string(inInfo.frames) + " frames it announces");
  if (sf_close(out.release()) != 0) throw Failure(o.out, "cannot write: closing failed");
  pending.Commit();

  report.frames = pos;
  report.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  report.conversionClips = clips.count;
  report.preset = GetParam(fx.get(), PARAM_PRESET);
  report.strength = GetParam(fx.get(), PARAM_STRENGTH);
  return report;
}

void PrintSummary(const RenderOptions& o, const RenderReport& r) {
  const double seconds = r.rate > 0 ? static_cast<double>(r.frames) / r.rate : 0.0;
  std::fprintf(stderr, "enhance: %s: %lld frames, %.3f s at %d Hz, %s %s, preset %d, strength %d %%",
               o.out.c_str(), static_cast<long long>(r.frames), seconds, r.rate,
               LibName(r.format), o.planar ? "planar" : "interleaved", r.preset, r.strength);
  if (r.switches > 0) std::fprintf(stderr, ", %d bypass switch%s", r.switches, r.switches == 1 ? "" : "es");
  std::fprintf(stderr, "\nenhance: peak in %s, out %s", Db(r.peakIn).c_str(), Db(r.peakOut).c_str());
  if (r.format != LibFormat::F32)
    std::fprintf(stderr, "; %llu samples at the limiter's ceiling (\xc2\xb1%d)",
                 static_cast<unsigned long long>(r.atCeiling), LimiterCeiling(r.format));
  if (r.conversionClips > 0)
    std::fprintf(stderr, "; %llu samples clipped in format conversion",
                 static_cast<unsigned long long>(r.conversionClips));
  const int late = static_cast<int>(o.bypassAt.size()) - r.switches;
  if (late > 0) std::fprintf(stderr, "; %d --bypass-at time%s past the end", late, late == 1 ? "" : "s");
  if (r.wallSeconds > 0.0 && r.frames > 0)
    std::fprintf(stderr, "\nenhance: %.3f s, %.0fx real time\n", r.wallSeconds, seconds / r.wallSeconds);
  else
    std::fprintf(stderr, "\n");
}

}  // namespace enhance
