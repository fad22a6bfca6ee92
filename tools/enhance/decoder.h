// An input sound opened for reading from its start, whichever library
// decodes it: libsndfile for the formats it reads to their end, FFmpeg's
// libraries for the rest.
#ifndef ENHANCE_DECODER_H
#define ENHANCE_DECODER_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace enhance {

struct DecodedInfo {
  int rate = 0, channels = 0;
  // libsndfile's format code of the samples as handed over (SF_FORMAT_...):
  // its subtype says how (KindOf) and whether the codec is lossy; the major
  // type is the container where libsndfile has one for it, else 0.
  int format = 0;
  // The length for a progress bar: exact, an estimate, or <= 0 (or
  // SF_COUNT_MAX) when unknown.
  std::int64_t frames = 0;
  // The length that the container states exactly (WAV, W64, RF64, AIFF,
  // FLAC's STREAMINFO, CAF): a file that ends before it was cut short.
  // -1 where the container states none, or only an estimate (MP3, Ogg, ...):
  // there the decoded length is the length.
  std::int64_t exactFrames = -1;
  // Its left and right channels: the front pair where the container maps
  // its channels, else the first two; a mono file's one channel twice.
  std::pair<int, int> front{0, 1};
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  const DecodedInfo& info() const { return info_; }

  // Up to `count` interleaved frames; fewer only at the end, 0 there. The
  // integers are left-justified in 32 bits (a 16-bit sample times 65536),
  // the floats and doubles at full scale +-1.
  virtual std::size_t ReadInts(std::int32_t* frames, std::size_t count) = 0;
  virtual std::size_t ReadFloats(float* frames, std::size_t count) = 0;
  virtual std::size_t ReadDoubles(double* frames, std::size_t count) = 0;
  // The reason the last read stopped short, when it failed; empty if none did.
  virtual std::string Error() const = 0;

  // Its strings (SF_STR_TITLE, ... and their values).
  virtual std::vector<std::pair<int, std::string>> Strings() const = 0;
  // Its channel map (SF_CHANNEL_MAP_...) where it has more than two
  // channels and its container maps them; else empty.
  virtual std::vector<int> ChannelMap() const = 0;
  // Copies its strings (title, artist, ...), channel map and broadcast
  // extension to `out`, which holds no sound yet; returns what could not
  // be kept, as notes, but for the strings (SetTags).
  virtual std::vector<std::string> CopyTagsTo(SNDFILE* out, std::vector<std::string>& lostStrings) const = 0;

 protected:
  DecodedInfo info_;
};

// Sets OUT's strings (SF_STR_TITLE, ... and their values) and, when not
// empty, its channel map (SF_CHANNEL_MAP_...); OUT holds no sound yet.
// Returns what its container cannot keep, as notes, but for the strings
// OUT could not keep: their names go in `lostStrings`, since the tags
// written later may keep them after all.
// A string's name in notes ("track number"), and FFmpeg's metadata key for
// it ("track"; null for an id that names no string).
const char* StringName(int id);
const char* FfmpegTagKey(int id);

std::vector<std::string> SetTags(SNDFILE* out, const std::vector<std::pair<int, std::string>>& strings,
                                 const std::vector<int>& channelMap, std::vector<std::string>& lostStrings);

}  // namespace enhance

#endif
