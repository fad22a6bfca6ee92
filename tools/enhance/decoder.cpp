#include "decoder.h"

namespace enhance {

std::vector<std::string> SetTags(SNDFILE* out, const std::vector<std::pair<int, std::string>>& strings,
                                 const std::vector<int>& channelMap, std::vector<std::string>& lostStrings) {
  static const struct {
    int id;
    const char* name;
  } kStrings[] = {{SF_STR_TITLE, "title"},     {SF_STR_COPYRIGHT, "copyright"}, {SF_STR_SOFTWARE, "software"},
                  {SF_STR_ARTIST, "artist"},   {SF_STR_COMMENT, "comment"},     {SF_STR_DATE, "date"},
                  {SF_STR_ALBUM, "album"},     {SF_STR_LICENSE, "license"},     {SF_STR_TRACKNUMBER, "track number"},
                  {SF_STR_GENRE, "genre"}};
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
