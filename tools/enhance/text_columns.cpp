/*
 * Measures text by decoding it one character at a time and summing column widths, and rewrites
 * control bytes as visible escapes in a single pass.
 */
#include "text_columns.h"

#include <locale.h>
#include <wchar.h>

#include <cstdio>

namespace enhance {

std::size_t DisplayWidth(const std::string& text) {
  // UTF-8 whatever the process's locale, on this thread only.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale, bytes stand in for columns: "é" gives 2, not 1.
  if (!utf8) return text.size();
  const locale_t was = uselocale(utf8);
  std::size_t width = 0;
  mbstate_t state{};
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    wchar_t c;
    std::size_t n = mbrtowc(&c, p, left, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      // A failed or cut-off sequence leaves the state unusable; resetting it lets decoding resume
      // at the next byte.
      state = mbstate_t{};
      n = 1;
      ++width;
    } else {
      // mbrtowc returns 0 here, which would loop forever.
      if (n == 0) n = 1;  // a NUL byte
      const int w = wcwidth(c);
      width += w < 0 ? 1 : static_cast<std::size_t>(w);
    }
    p += n;
    left -= n;
  }
  uselocale(was);
  return width;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes would otherwise be negative and pass the < 0x20 test.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace enhance
