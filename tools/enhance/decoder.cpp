#include "decoder.h"

namespace enhance {

namespace {

// libsndfile's strings, in the order it writes them: their names in notes,
// and FFmpeg's metadata keys for them.
const struct {
  int id;
  const char* name;
  const char* ffmpegKey;
} kStrings[] = {{SF_STR_TITLE, "title", "title"},
                {SF_STR_COPYRIGHT, "copyright", "copyright"},
                {SF_STR_SOFTWARE, "software", "software"},
                {SF_STR_ARTIST, "artist", "artist"},
                {SF_STR_COMMENT, "comment", "comment"},
                {SF_STR_DATE, "date", "date"},
                {SF_STR_ALBUM, "album", "album"},
                {SF_STR_LICENSE, "license", "license"},
                {SF_STR_TRACKNUMBER, "track number", "track"},
                {SF_STR_GENRE, "genre", "genre"}};

}  // namespace

const char* StringName(int id) {
  for (const auto& s : kStrings)
    if (s.id == id) return s.name;
  return "string";
}

const char* FfmpegTagKey(int id) {
  for (const auto& s : kStrings)
    if (s.id == id) return s.ffmpegKey;
  return nullptr;
}

std::vector<std::string> SetTags(SNDFILE* out, const std::vector<std::pair<int, std::string>>& strings,
                                 const std::vector<int>& channelMap, std::vector<std::string>& lostStrings) {
  for (const auto& s : kStrings)
    for (const auto& [id, value] : strings)
      if (id == s.id && !value.empty() && sf_set_string(out, s.id, value.c_str()) != 0) lostStrings.push_back(s.name);
  std::vector<int> map = channelMap;
  std::vector<std::string> notes;
  if (!map.empty() &&
      sf_command(out, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
    notes.push_back("OUT's container keeps no channel map");
  return notes;
}

}  // namespace enhance
