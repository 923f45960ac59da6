/*
 * Turns integers and IPv4 addresses into text and reads decimal numbers back.
 */
#include "base/number_text.h"

#include <cerrno>
#include <cstdlib>

#include "base/hex_digits.h"

namespace vopa {

namespace number_text_detail {

std::string unsigned_digits(unsigned long long value, int base) {
  char buffer[32];
  // Digits come out lowest first, so the buffer is filled from its end; a 64-bit value needs at
  // most 22 octal digits.
  char* p = buffer + sizeof buffer;
  do {
    *--p = vopa_hex_[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value != 0);
  return std::string(p, buffer + sizeof buffer);
}

}  // namespace number_text_detail

bool scan_decimal(const std::string& text, long long& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure.
  errno = 0;
  const long long number = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  value = number;
  return true;
}

std::string addr_as_string(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
         std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

}  // namespace vopa
