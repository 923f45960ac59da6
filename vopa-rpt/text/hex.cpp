/*
 * Converts between bytes and hexadecimal text, one digit pair per byte, leaving the digits
 * themselves to shared helpers.
 */
#include "text/hex.h"

#include "base/exception.h"

namespace riro {

std::string hexcode(const char* bytes, int length) {
  std::string out;
  if (length <= 0) return out;
  out.reserve(static_cast<std::size_t>(length) * 2);
  for (int i = 0; i < length; ++i) push_hexchar(out, static_cast<unsigned char>(bytes[i]));
  return out;
}

std::string hexcode(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) push_hexchar(out, static_cast<unsigned char>(c));
  return out;
}

void dehexcode(std::string& text) {
  if (text.size() % 2 != 0) throw vopa::exception::function("dehexcode");
  const std::size_t n = text.size() / 2;
  // The write index i never passes the read index 2 * i, so later digits are still intact when
  // their turn comes.
  for (std::size_t i = 0; i < n; ++i)
    text[i] = static_cast<char>(pop_hexchar(text[2 * i], text[2 * i + 1]));
  text.resize(n);
}

}  // namespace riro
