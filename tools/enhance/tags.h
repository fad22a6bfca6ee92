// The tags and embedded pictures of a sound file, carried from IN to OUT
// across containers through TagLib: text tags by TagLib's common keys (so
// ID3v2 frames, Vorbis comments, MP4 atoms, APE and ASF items map onto each
// other), pictures by their type, MIME type and description. Loudness tags
// (ReplayGain, R128) of IN are stale after the effect and are not carried;
// fresh ones can be written from the output's own measurement instead.
#ifndef ENHANCE_TAGS_H
#define ENHANCE_TAGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace enhance {

struct Picture {
  int type = 3;  // ID3v2's and FLAC's numbering: 3 is the front cover
  std::string mime, description;
  std::string data;  // the image's bytes
};

struct Tags {
  // TagLib's property keys (TITLE, ALBUMARTIST, MUSICBRAINZ_TRACKID, ...),
  // each with its values in order.
  std::map<std::string, std::vector<std::string>> text;
  std::vector<Picture> pictures;
  std::vector<std::string> dropped;  // loudness keys left behind
  bool empty() const { return text.empty() && pictures.empty(); }
};

// A track's loudness for ReplayGain 2 (reference -18 LUFS) and R128 tags.
struct TrackLoudness {
  double integratedLufs;
  double peak;  // sample peak, relative to full scale
};

// Reads the tags of the file open at `fd` (its offset is left anywhere);
// nothing when TagLib does not know its container.
Tags ReadTags(int fd);

// Writes `tags` (and, when given, fresh loudness tags) into the complete
// file open for reading and writing at `fd`, replacing the text tags and
// pictures it holds. Returns the notes to print (what OUT's container could
// not keep), or nothing when it wrote nothing: no tags to write, or a
// container that TagLib does not write.
std::optional<std::vector<std::string>> WriteTags(int fd, const Tags& tags,
                                                  const std::optional<TrackLoudness>& loudness);

// The ReplayGain 2 figures as tags carry them: "-3.21 dB", "0.987654"; the
// loudness must be finite.
std::string ReplayGainText(double integratedLufs);
std::string PeakText(double peak);
// Opus's R128_TRACK_GAIN: the gain to -23 LUFS in 1/256 dB steps, as an
// integer that fits 16 bits (0 for a loudness that is not finite).
std::string R128Text(double integratedLufs);

}  // namespace enhance

#endif
