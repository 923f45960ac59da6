#pragma once

#include <cstddef>

namespace vopa {

// One line of a crash file, formatted into a fixed buffer and written with a
// single write(2): no allocation, no stdio, no locale, so it is safe on the
// crash path. Text beyond the buffer is cut off.
class fixed_line {
 public:
  static constexpr std::size_t capacity = 4096;

  fixed_line& text(const char* text) noexcept;
  // As printf "%<width>lld": right-aligned in `width` characters.
  fixed_line& decimal(long long value, int width = 0) noexcept;
  // As printf "%llu".
  fixed_line& unsigned_decimal(unsigned long long value) noexcept;
  // As printf "%<width>llx", or "%#<width>llx" with `prefixed` (0 has no
  // "0x", as in printf).
  fixed_line& hex(unsigned long long value, int width = 0, bool prefixed = false) noexcept;
  // The text of errno code `error`, as strerror gives it but without locale.
  fixed_line& error_text(int error) noexcept;

  const char* data() const noexcept { return m_text; }
  std::size_t size() const noexcept { return m_length; }

  // Writes the line with one write(2). Returns 0 or the errno of a failed or
  // short write.
  int write_to(int fd) const noexcept;

 private:
  // Appends `digits` (most significant first) right-aligned in `width`.
  void padded(const char* digits, std::size_t count, int width) noexcept;

  char m_text[capacity];
  std::size_t m_length = 0;
};

// Writes `message` to standard error; for the crash writers' messages.
void crash_message(const fixed_line& message) noexcept;

}  // namespace vopa
