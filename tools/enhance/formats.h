// OUT's container and sample format, chosen from its name, IN's format and
// the options, against what this libsndfile can write.
#ifndef ENHANCE_FORMATS_H
#define ENHANCE_FORMATS_H

#include <optional>
#include <string>
#include <vector>

#include "samples.h"

namespace enhance {

// The containers and codec written through FFmpeg's libraries alone, in
// codes beside libsndfile's: MP4 (.m4a) holds ALAC (SF_FORMAT_ALAC_16 and
// _24) or AAC; WavPack holds 8-, 16- and 32-bit integers and floats.
constexpr int kFormatMp4 = 0x7F0000;
constexpr int kFormatWavPack = 0x7E0000;
constexpr int kCodecAac = 0x00F1;
// Whether FFmpeg's libraries write `format` (MP4, WavPack, and FLAC of 16
// and 24 bits at the rates its encoder takes) rather than libsndfile.
bool WrittenByFfmpeg(int format, int channels, int rate);

// A container as an extension names it; for a lossy one also its codec.
struct Container {
  std::string extension;
  int major;  // SF_FORMAT_WAV, ...
  // SF_FORMAT_VORBIS, ... for lossy containers; SF_FORMAT_ALAC_16 for ALAC
  // at IN's depth; 0 for the rest (in MP4: ALAC or AAC as IN is lossless or
  // not).
  int codec;
  std::string type = "";  // what --type calls it, where that is not the extension
  const std::string& Name() const { return type.empty() ? extension : type; }
};

// Every container written, sorted by the names --type takes: libsndfile's
// own list (those it can write two channels in), the usual names of the
// lossy ones (ogg, opus, mp3) where it has their codecs, and FFmpeg's m4a
// (also as alac and aac) and wv.
std::vector<Container> WritableContainers();

// Whether a file's name has the extension of a container of sound that is
// read (libsndfile's own list, without headerless RAW; the usual aif, aifc,
// ogg, opus, mp1, mp2, mp3 and snd; and what FFmpeg's libraries read as
// sound alone: m4a, wv, ape, wma, tta, mpc, dsf, ...), in any case.
bool NamesSoundFile(const std::string& path);

// `path` with its extension replaced by `ext` (or given one).
std::string WithExtension(const std::string& path, const std::string& ext);

// Containers that can be written without seeking, so to standard output, a
// pipe or a device: AU, FLAC, Ogg (Vorbis, Opus), MP3 and headerless RAW.
bool Streams(int major);
std::string StreamableList();  // "au, flac, ..."

// Lossy codecs: decoded as floats, encoded at a chosen quality.
bool IsLossy(int subtype);

// OUT's container: the one `type` names (an extension without its dot, or
// alac, aac), else OUT's extension, else IN's. Throws Failure for a name not
// in the table.
Container ChooseContainer(const std::string& out, const std::string& type, int inFormat);

// OUT's SF_INFO format: `forced` if given, else IN's sample format (float for
// a lossy one) when the container holds it, else the best one it holds (a
// float into FLAC: 24-bit); a lossy container takes its codec. Throws
// Failure naming the --format values that would work.
int ChooseOutputFormat(const Container& container, int inFormat, std::optional<LibFormat> forced,
                       int channels, int rate, const std::string& outName);

// The sample format OUT takes from IN when its container holds it.
int PreferredSubtype(int inSubtype);

std::string FormatName(int format);  // libsndfile's name of a major or subtype
FileKind KindOf(int subtype);        // how libsndfile hands a subtype's samples over
LibFormat LibFormatFor(FileKind k);  // the library format that holds them best
int SubtypeOf(LibFormat f);          // SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT

}  // namespace enhance

#endif
