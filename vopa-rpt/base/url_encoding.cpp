/*
 * Encodes byte by byte, with passes deciding what stays as it is, and decodes in one forward pass.
 * The riro form is the decoder with '+' read as a space.
 */
#include "base/url_encoding.h"

#include "base/hex_digits.h"
#include "base/mini_char.h"

namespace vopa {

namespace {

bool passes(char c, urlencode_mode mode) {
  if (url_encoding_detail::is_alnum(c) || c == '_') return true;
  return mode == urlencode_unreserved && (c == '-' || c == '.' || c == '~');
}

}  // namespace

std::string urlencode(string_ref text, urlencode_mode mode, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (passes(c, mode)) {
      out += c;
    } else if (c == ' ' && space_as_plus) {
      // A literal '+' does not pass in either mode, so it becomes "%2b" and stays distinct from
      // this one.
      out += '+';
    } else {
      url_encoding_detail::append_percent_escape(out, c);
    }
  }
  return out;
}

std::string urldecode(string_ref text, bool plus_as_space) {
  mini_char<1024> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The count includes the '%' itself: "ab%4" has two bytes left here and decodes to "ab".
      if (text.size() - i < 3) break;
      out.append(static_cast<char>(riro::pop_hexchar(text[i + 1], text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.append(' ');
    } else {
      out.append(c);
    }
  }
  return out;
}

}  // namespace vopa

namespace riro {

std::string urldecode(vopa::string_ref text) { return vopa::urldecode(text, true); }

}  // namespace riro
