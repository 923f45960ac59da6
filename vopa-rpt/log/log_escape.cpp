/*
 * Copies the part of a line before the first byte that needs escaping as it is, then encodes the
 * rest byte by byte.
 */
#include "log/log_escape.h"

#include <algorithm>

#include "base/hex_digits.h"

namespace vopa {

namespace {

bool needs_escape(char c) {
  // Where char is signed, the UTF-8 byte 0xC3 would be -61 and pass for a control byte without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == '`';
}

}  // namespace

void escape_log_line(std::string& line) {
  auto first = std::find_if(line.begin(), line.end(), needs_escape);
  if (first == line.end()) return;

  std::string escaped(line.begin(), first);
  escaped.reserve(line.size() + 16);
  for (auto it = first; it != line.end(); ++it) {
    if (!needs_escape(*it)) {
      escaped += *it;
      continue;
    }
    const auto byte = static_cast<unsigned char>(*it);
    escaped += '`';
    riro::push_hexchar(escaped, byte);
  }
  line.swap(escaped);
}

}  // namespace vopa
