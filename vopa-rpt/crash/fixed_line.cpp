/*
 * Formats numbers and text into the line's fixed buffer without calling printf. The number methods
 * fill a small local array from its end, lowest digit first, and hand the used part to padded,
 * which aligns and appends it. Each append checks the remaining room, so a full line drops further
 * text silently.
 */
#include "crash/fixed_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/hex_digits.h"

namespace vopa {

fixed_line& fixed_line::text(const char* text) noexcept {
  for (; *text != '\0' && m_length < capacity; ++text) m_text[m_length++] = *text;
  return *this;
}

void fixed_line::padded(const char* digits, std::size_t count, int width) noexcept {
  // A width smaller than the digit count makes pad negative, so nothing is padded and the number
  // is not shortened.
  for (int pad = width - static_cast<int>(count); pad > 0 && m_length < capacity; --pad) m_text[m_length++] = ' ';
  for (std::size_t i = 0; i < count && m_length < capacity; ++i) m_text[m_length++] = digits[i];
}

fixed_line& fixed_line::decimal(long long value, int width) noexcept {
  char digits[24];
  std::size_t at = sizeof(digits);
  // Work on the magnitude as unsigned, so the most negative value works too.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  // The body runs at least once, so 0 gives one digit instead of an empty string.
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign goes in before padding and counts towards the width: decimal(-5, 3) gives one space
  // and "-5".
  if (value < 0) digits[--at] = '-';
  padded(digits + at, sizeof(digits) - at, width);
  return *this;
}

fixed_line& fixed_line::unsigned_decimal(unsigned long long value) noexcept {
  char digits[24];
  std::size_t at = sizeof(digits);
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  padded(digits + at, sizeof(digits) - at, 0);
  return *this;
}

fixed_line& fixed_line::hex(unsigned long long value, int width, bool prefixed) noexcept {
  // Large enough for the 16 digits of a 64-bit value and the two prefix characters.
  char digits[20];
  std::size_t at = sizeof(digits);
  const bool show_prefix = prefixed && value != 0;
  do {
    digits[--at] = vopa_hex_[value % 16];
    value /= 16;
  } while (value != 0);
  // The array fills backwards, so the 'x' is stored before the '0'; hex(16, 6, true) gives two
  // spaces and "0x10".
  if (show_prefix) {
    digits[--at] = 'x';
    digits[--at] = '0';
  }
  padded(digits + at, sizeof(digits) - at, width);
  return *this;
}

fixed_line& fixed_line::error_text(int error) noexcept {
  // strerrordesc_np reads a constant table; strerror may consult the locale.
  const char* description = strerrordesc_np(error);
  if (description != nullptr) return text(description);
  return text("error ").decimal(error);
}

int fixed_line::write_to(int fd) const noexcept {
  ssize_t written;
  do {
    written = write(fd, m_text, m_length);
  } while (written < 0 && errno == EINTR);
  if (written < 0) return errno;
  // A short write is not continued; it is reported as EIO.
  return static_cast<std::size_t>(written) == m_length ? 0 : EIO;
}

void crash_message(const fixed_line& message) noexcept { message.write_to(STDERR_FILENO); }

}  // namespace vopa
