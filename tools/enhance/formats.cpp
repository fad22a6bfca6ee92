#include "formats.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "failure.h"

namespace enhance {

namespace {

std::string Lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The rates a lossy codec's encoder takes; empty for any.
std::vector<int> CodecRates(int codec) {
  if (codec == SF_FORMAT_OPUS) return {8000, 12000, 16000, 24000, 48000};
  if (codec == SF_FORMAT_MPEG_LAYER_III) return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  if (codec == kCodecAac)
    return {7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
  return {};
}

// What FFmpeg's encoders here take: ALAC of 16 and 24 bits and AAC, up to
// eight channels; WavPack of 8-, 16- and 32-bit integers and floats (24-bit
// samples go in as 32-bit words; WavPack keeps them in 24 bits); FLAC of 16
// and 24 bits, up to eight channels, at the rates its frame headers give
// (below 65535 Hz, and tens of Hz below 655350 Hz).
bool Mp4Takes(int subtype, int channels, int rate) {
  if (channels > 8) return false;
  if (subtype == kCodecAac) {
    const std::vector<int> rates = CodecRates(kCodecAac);
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
  }
  return subtype == SF_FORMAT_ALAC_16 || subtype == SF_FORMAT_ALAC_24;
}
bool WavPackTakes(int subtype, int channels, int) {
  return channels <= 255 && (subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16 ||
                             subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_FLOAT);
}
bool FlacTakes(int subtype, int channels, int rate) {
  return channels <= 8 && (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24) &&
         (rate < 65535 || (rate % 10 == 0 && rate < 655350));
}

// The containers FFmpeg's libraries write: those libsndfile has no writer
// for, and FLAC, whose encoder there takes three quarters of libFLAC's time
// at a smaller size on music (docs/developing.md). What FFmpeg's encoder does
// not take of a container libsndfile writes too (8-bit FLAC, a few rates)
// libsndfile writes.
struct FfmpegWriter {
  int major;
  bool ffmpegOnly;  // libsndfile writes none of it
  bool (*takes)(int subtype, int channels, int rate);
};
const FfmpegWriter kFfmpegWrites[] = {
    {kFormatMp4, true, Mp4Takes},
    {kFormatWavPack, true, WavPackTakes},
    {SF_FORMAT_FLAC, false, FlacTakes},
};

const FfmpegWriter* FfmpegRow(int format) {
  for (const FfmpegWriter& row : kFfmpegWrites)
    if (row.major == (format & SF_FORMAT_TYPEMASK)) return &row;
  return nullptr;
}

bool Holds(int format, int channels, int rate) {
  if (const FfmpegWriter* row = FfmpegRow(format); row && row->ffmpegOnly)
    return rate > 0 && channels > 0 && row->takes(format & SF_FORMAT_SUBMASK, channels, rate);
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  return sf_format_check(&info) != 0;
}

bool HasSubtype(int subtype) {
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0 && info.format == subtype)
      return true;
  }
  return false;
}

// Whether libsndfile writes stereo in `major` with any of the sample formats
// the tool hands it (its own list holds codecs it only decodes, such as the
// first two MPEG layers).
bool WritesStereo(int major) {
  for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_PCM_S8,
                      SF_FORMAT_PCM_U8})
    if (Holds(major | subtype, 2, 48000)) return true;
  return false;
}

// IN's sample format (float for a lossy one), then the formats the effect
// takes from best to worst for it: first those that hold its samples
// exactly, narrowest first, then the rest widest first (a float into a
// container of integers: 24-bit, else 16-bit).
std::vector<int> SubtypesFor(int inSubtype) {
  const FileKind kind = KindOf(inSubtype);
  const int bits = kind.IsFloat() ? 32 : kind.bits;
  std::vector<int> order = {IsLossy(inSubtype) ? SF_FORMAT_FLOAT : inSubtype};
  // Float holds integers of up to 24 bits exactly, and only itself beyond.
  const struct {
    int subtype, exactBits;
  } kBest[] = {{SF_FORMAT_PCM_16, 16}, {SF_FORMAT_PCM_24, 24}, {SF_FORMAT_FLOAT, kind.IsFloat() ? 32 : 24}};
  for (const auto& k : kBest)
    if (bits <= k.exactBits) order.push_back(k.subtype);
  for (auto k = std::rbegin(kBest); k != std::rend(kBest); ++k)
    if (bits > k->exactBits) order.push_back(k->subtype);
  return order;
}

std::string Join(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

std::string ExtensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  return Lowercase(base.substr(dot + 1));
}

}  // namespace

std::vector<Container> WritableContainers() {
  std::vector<Container> table;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO major{};
    major.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major) != 0 || !major.extension) continue;
    const int m = major.format;
    // Sound Designer II keeps its header in a resource fork, which a file
    // descriptor does not reach; MPEG is listed below under its usual name.
    if (m == SF_FORMAT_SD2 || m == SF_FORMAT_MPEG) continue;
    const bool known = std::any_of(table.begin(), table.end(),
                                   [&](const Container& c) { return c.extension == major.extension; });
    if (known) continue;  // WAV, NIST and WAVEX share "wav": the first is WAV
    if (m == SF_FORMAT_OGG) {
      if (HasSubtype(SF_FORMAT_VORBIS)) {
        table.push_back({"oga", m, SF_FORMAT_VORBIS});
        table.push_back({"ogg", m, SF_FORMAT_VORBIS});
      }
      if (HasSubtype(SF_FORMAT_OPUS)) table.push_back({"opus", m, SF_FORMAT_OPUS});
      continue;
    }
    if (!WritesStereo(m)) continue;
    table.push_back({major.extension, m, 0});
    if (m == SF_FORMAT_AIFF) table.push_back({"aif", m, 0});
    if (m == SF_FORMAT_AU) table.push_back({"snd", m, 0});
  }
  if (HasSubtype(SF_FORMAT_MPEG_LAYER_III) && Holds(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 48000))
    table.push_back({"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III});
  table.push_back({"m4a", kFormatMp4, 0});
  table.push_back({"m4a", kFormatMp4, SF_FORMAT_ALAC_16, "alac"});
  table.push_back({"m4a", kFormatMp4, kCodecAac, "aac"});
  table.push_back({"wv", kFormatWavPack, 0});
  std::sort(table.begin(), table.end(), [](const Container& a, const Container& b) { return a.Name() < b.Name(); });
  return table;
}

bool WrittenByFfmpeg(int format, int channels, int rate) {
  const FfmpegWriter* row = FfmpegRow(format);
  return row && rate > 0 && channels > 0 && row->takes(format & SF_FORMAT_SUBMASK, channels, rate);
}

bool NamesSoundFile(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  if (ext.empty() || ext == "raw") return false;  // headerless samples say nothing of their format
  // libsndfile's usual names that its list leaves out, then those of the
  // sound-only containers that FFmpeg's libraries read.
  static const char* const kUsual[] = {"aif", "aifc", "ogg", "opus", "mp1", "mp2", "mp3", "snd",
                                       "aac", "ac3", "ape", "dff", "dsf", "m4a", "m4b", "mka",
                                       "mpc", "oga", "spx", "tta", "wma", "wv"};
  for (const char* usual : kUsual)
    if (ext == usual) return true;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO major{};
    major.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major) == 0 && major.extension &&
        ext == major.extension)
      return true;
  }
  return false;
}

std::string WithExtension(const std::string& path, const std::string& ext) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has ? path.substr(0, dot) : path) + "." + ext;
}

bool Streams(int major) {
  switch (major) {
    case SF_FORMAT_AU:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_RAW:
      return true;
    default:
      return false;
  }
}

std::string StreamableList() {
  std::vector<std::string> names;
  for (const Container& c : WritableContainers())
    if (Streams(c.major)) names.push_back(c.extension);
  return Join(names);
}

bool IsLossy(int subtype) {
  switch (subtype) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
    case kCodecAac:
      return true;
    default:
      return false;
  }
}

Container ChooseContainer(const std::string& out, const std::string& type, int inFormat) {
  const int inMajor = inFormat & SF_FORMAT_TYPEMASK;
  const std::string ext = type.empty() ? ExtensionOf(out) : Lowercase(type);
  const int inCodec = IsLossy(inFormat & SF_FORMAT_SUBMASK) ? inFormat & SF_FORMAT_SUBMASK : 0;
  const std::vector<Container> table = WritableContainers();
  auto names = [&table, &type] {
    std::vector<std::string> list;
    for (const Container& c : table)
      if (!type.empty() || c.type.empty()) list.push_back(c.Name());
    return Join(list);
  };
  if (ext.empty() && inMajor == 0)
    throw Failure(out.empty() ? "standard output" : out,
                  "IN's container is not one that is written; --type names one of: " +
                      (out.empty() ? StreamableList() : names()));
  if (ext.empty()) return {"", inMajor, inCodec};
  // WAV, NIST and WAVEX share an extension: keep IN's of those.
  SF_FORMAT_INFO info{};
  info.format = inMajor;
  if (!IsLossy(inCodec) && sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 &&
      info.extension && ext == info.extension)
    return {ext, inMajor, 0};
  // --type takes every name; OUT's extension only the containers' own.
  for (const Container& c : table)
    if (c.Name() == ext && (!type.empty() || c.type.empty())) return c;
  if (!type.empty())
    throw Failure("--type", "no container is written as '" + ext + "'; these are: " + names(), kExitUsage);
  throw Failure(out, "no container is written as '." + ext + "'; OUT's extension (or --type) names one of: " +
                         names());
}

int ChooseOutputFormat(const Container& chosen, int inFormat, std::optional<LibFormat> forced,
                       int channels, int rate, const std::string& outName) {
  const int inSubtype = inFormat & SF_FORMAT_SUBMASK;
  Container container = chosen;
  const int major = container.major;
  if (major == kFormatMp4 && container.codec == 0) {
    // IN's samples kept exactly where they are integers, else AAC.
    const bool integers = !IsLossy(inSubtype) && !KindOf(inSubtype).IsFloat();
    container.codec = integers || (forced && *forced != LibFormat::F32) ? SF_FORMAT_ALAC_16 : kCodecAac;
  }
  if (major == kFormatMp4 && container.codec == SF_FORMAT_ALAC_16) {
    if (forced == LibFormat::F32)
      throw Failure(outName, "unsupported format: ALAC holds no float samples; --format 16 or --format 24 writes "
                             "one it can (or --type aac)");
    const FileKind kind = KindOf(inSubtype);
    const bool narrow = forced ? *forced == LibFormat::S16 : !kind.IsFloat() && kind.bits <= 16;
    const int format = major | (narrow ? SF_FORMAT_ALAC_16 : SF_FORMAT_ALAC_24);
    if (!Holds(format, channels, rate))
      throw Failure(outName, "unsupported format: ALAC in MP4 cannot hold " + std::to_string(channels) + " channels");
    return format;
  }
  if (container.codec) {
    // Lossy: the codec decides the samples; --format only the effect's.
    const int format = major | container.codec;
    if (!Holds(format, channels, rate))
      throw Failure(outName, "unsupported format: " + FormatName(container.codec) + " in " + FormatName(major) +
                                 " cannot hold " + std::to_string(channels) + " channels at " +
                                 std::to_string(rate) + " Hz");
    // Opus and MP3 take a few rates, which libsndfile checks only once it
    // writes: refused before any work, with the rates and what would do.
    const std::vector<int> rates = CodecRates(container.codec);
    if (!rates.empty() && std::find(rates.begin(), rates.end(), rate) == rates.end()) {
      std::vector<std::string> names;
      for (int r : rates) names.push_back(std::to_string(r));
      throw Failure(outName, "unsupported format: " + FormatName(container.codec) + " takes " + Join(names) +
                                 " Hz, not " + std::to_string(rate) + " Hz; convert IN's rate first, or write " +
                                 "a container that takes any rate (.oga for Vorbis, .flac)");
    }
    return format;
  }
  const int endian = major == (inFormat & SF_FORMAT_TYPEMASK) ? inFormat & SF_FORMAT_ENDMASK : 0;
  if (!forced) {
    // IN's samples where the container holds them, else the best it does.
    for (int subtype : SubtypesFor(inSubtype)) {
      if (Holds(major | subtype | endian, channels, rate)) return major | subtype | endian;
      if (Holds(major | subtype, channels, rate)) return major | subtype;
    }
  }
  const int subtype = forced ? SubtypeOf(*forced) : PreferredSubtype(inSubtype);
  if (Holds(major | subtype | endian, channels, rate)) return major | subtype | endian;
  std::vector<std::string> work;
  for (const char* f : {"16", "24", "float"}) {
    const LibFormat lib = f[0] == '1' ? LibFormat::S16 : f[0] == '2' ? LibFormat::S24 : LibFormat::F32;
    if (Holds(major | SubtypeOf(lib), channels, rate)) work.push_back(std::string("--format ") + f);
  }
  std::string reason = "unsupported format: " + FormatName(major) + " cannot hold " + FormatName(subtype) +
                       " samples";
  if (!work.empty()) {
    reason += "; ";
    for (std::size_t i = 0; i < work.size(); ++i) reason += (i ? i + 1 == work.size() ? " or " : ", " : "") + work[i];
    reason += work.size() == 1 ? " writes one it can" : " write one it can";
  }
  throw Failure(outName, reason);
}

int PreferredSubtype(int inSubtype) { return IsLossy(inSubtype) ? SF_FORMAT_FLOAT : inSubtype; }

std::string FormatName(int format) {
  if (format == kFormatMp4) return "MP4";
  if (format == kFormatWavPack) return "WavPack";
  if (format == kCodecAac) return "AAC";
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "unknown";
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

// Integers up to 24 bits exactly in the narrowest integer format, the rest
// as float.
LibFormat LibFormatFor(FileKind k) {
  if (k.IsFloat() || k.bits > 24) return LibFormat::F32;
  return k.bits <= 16 ? LibFormat::S16 : LibFormat::S24;
}

int SubtypeOf(LibFormat f) {
  return f == LibFormat::S16 ? SF_FORMAT_PCM_16 : f == LibFormat::S24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

}  // namespace enhance
