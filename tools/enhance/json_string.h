// A string as PipeWire's JSON dialect writes one, which live.conf shares:
// in double quotes, a quote or backslash inside escaped by a backslash.
#ifndef ENHANCE_JSON_STRING_H
#define ENHANCE_JSON_STRING_H

#include <string>

namespace enhance {

inline std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace enhance

#endif
