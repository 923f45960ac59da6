#pragma once

#include <string>

#include "base/hex_digits.h"
#include "base/string_ref.h"

namespace vopa {

// Which bytes urlencode lets pass unencoded.
enum urlencode_mode {
  urlencode_strict = 0,      // ASCII letters, digits and '_'
  urlencode_unreserved = 1,  // also '-', '.' and '~'
};

// Every byte the mode does not let pass becomes '%' and two lower-case hex
// digits; with space_as_plus a space becomes '+'.
std::string urlencode(string_ref text, urlencode_mode mode, bool space_as_plus);

// Undoes percent-encoding ('%' and two hex digits of either case; a
// non-hex digit counts as 0) and, with plus_as_space, turns '+' into a
// space. A '%' with fewer than two bytes after it ends the text.
std::string urldecode(string_ref text, bool plus_as_space);

namespace url_encoding_detail {
// True for the ASCII letters and digits, whatever the locale.
inline bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// Appends c as '%' and two lower-case hexadecimal digits.
inline void append_percent_escape(std::string& out, char c) {
  out += '%';
  riro::push_hexchar(out, static_cast<unsigned char>(c));
}
}  // namespace url_encoding_detail

}  // namespace vopa

namespace riro {

// Query-string decoding: '+' is a space.
std::string urldecode(vopa::string_ref text);

}  // namespace riro
