#pragma once

#include <string>

// Hexadecimal digits, written and read the same way everywhere: lower case
// out, either case in.

// The lower-case hexadecimal digits shared by every hexadecimal writer.
inline constexpr char vopa_hex_[] = "0123456789abcdef";

namespace riro {

// Appends the byte's two lower-case digits, high digit first.
inline void push_hexchar(std::string& out, unsigned char byte) {
  out += vopa_hex_[byte >> 4];
  out += vopa_hex_[byte & 0x0f];
}

// '0'-'9' give 0-9, 'a'-'f' and 'A'-'F' give 10-15, anything else 0.
inline int dehex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// dehex(high) * 16 + dehex(low).
inline unsigned char pop_hexchar(char high, char low) {
  return static_cast<unsigned char>(dehex(high) * 16 + dehex(low));
}

}  // namespace riro
