#include "clipboard/clipboard_text.h"

#include <cstdint>

namespace x11 {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

void cut_text(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  // The first byte left out must start a character; a character is at most
  // four bytes, so at most three of its bytes go back with it.
  std::size_t end = limit;
  for (int back = 0; back < 3 && end > 0 && continuation(text[end]); ++back) --end;
  text.resize(end);
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xc0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return utf8;
}

std::string utf8_to_latin1(std::string_view utf8) {
  std::string latin1;
  latin1.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      latin1 += static_cast<char>(lead);
      ++at;
      continue;
    }
    // The sequence's length from its lead byte; a stray continuation byte
    // or an invalid lead counts as one malformed byte.
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 1;
    std::size_t got = 1;
    while (got < length && at + got < utf8.size() && continuation(utf8[at + got])) ++got;
    if (length == 2 && got == 2) {
      // U+0080 to U+00FF are the two-byte sequences of the leads C2 and C3.
      const uint32_t code = (uint32_t(lead & 0x1f) << 6) | (static_cast<unsigned char>(utf8[at + 1]) & 0x3f);
      latin1 += code <= 0xff ? static_cast<char>(code) : '?';
    } else {
      latin1 += '?';
    }
    at += got;
  }
  return latin1;
}

}  // namespace x11
