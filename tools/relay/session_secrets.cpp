/*
 * Makes session ids, keys and codes from random bytes and compares secrets. Both generators draw
 * through fill_random, which fills the whole buffer or throws, so a partly random value is never
 * returned.
 */
#include "tools/relay/session_secrets.h"

#include <sys/random.h>

#include <cerrno>

#include "base/exception.h"

namespace standin {
namespace {

void fill_random(unsigned char* data, std::size_t size) {
  while (size > 0) {
    // One call may deliver fewer bytes than asked, or be interrupted by a signal, so the loop goes
    // on with the rest.
    const ssize_t got = ::getrandom(data, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw vopa::exception::system_error("session_secrets", "getrandom");
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
}

// A digit from 0 to `below` - 1 with every value equally likely: bytes that
// would favour the low digits are drawn again.
char random_digit(unsigned below) {
  // For `below` 10 the limit is 250: bytes 250 to 255 would give the digits 0 to 5 an extra
  // chance.
  const unsigned limit = 256 - 256 % below;
  for (;;) {
    unsigned char byte = 0;
    fill_random(&byte, 1);
    if (byte < limit) return static_cast<char>('0' + byte % below);
  }
}

}  // namespace

std::string random_session_secret() {
  unsigned char bytes[16];
  fill_random(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string random_session_code() {
  // random_digit(9) gives '0' to '8'; adding one makes it '1' to '9'.
  std::string code(1, static_cast<char>(random_digit(9) + 1));
  while (code.size() < 9) code += random_digit(10);
  return code;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace standin
