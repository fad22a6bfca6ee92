// Text laid out in columns on a terminal: names of any script, and names
// that hold control characters.
#ifndef ENHANCE_TEXT_COLUMNS_H
#define ENHANCE_TEXT_COLUMNS_H

#include <cstddef>
#include <string>

namespace enhance {

// The columns UTF-8 text takes on a terminal, by the C library's wcwidth:
// 2 for a wide character (CJK, most emoji), 0 for a combining mark, 1 for
// the rest and for each byte that is not UTF-8.
std::size_t DisplayWidth(const std::string& text);

// `text` with its control characters written out, so that a name holding a
// tab or a newline stays on its row: \t, \n, \r, and \xHH for the others
// (0x00 to 0x1F and 0x7F).
std::string Escaped(const std::string& text);

}  // namespace enhance

#endif
