// OUT's container and sample format, chosen from its name, IN's format and
// the options, against what this libsndfile can write.
#ifndef ENHANCE_FORMATS_H
#define ENHANCE_FORMATS_H

#include <optional>
#include <string>
#include <vector>

#include "samples.h"

namespace enhance {

// A container as an extension names it; for a lossy one also its codec.
struct Container {
  std::string extension;
  int major;  // SF_FORMAT_WAV, ...
  int codec;  // SF_FORMAT_VORBIS, ... for lossy containers; 0 for the rest
};

// Every extension this libsndfile writes stereo sound under, sorted: its own
// list of containers (those it can write two channels in) and the usual
// names of the lossy ones (ogg, opus, mp3) where it has their codecs.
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

// OUT's container: the one `type` names (an extension without its dot), else
// OUT's extension, else IN's. Throws Failure for a name not in the table.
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
