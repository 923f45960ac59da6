#pragma once

#include <cstddef>
#include <string_view>

namespace qor_tesna {

// A read position over the bytes of a dialog description. The text ends at
// its end or at its first NUL byte; nothing reads past that end.
class dialog_cursor {
 public:
  explicit dialog_cursor(std::string_view text) : m_rest(text.substr(0, text.find('\0'))) {}

  bool at_end() const { return m_rest.empty(); }
  // The byte at the cursor; 0 at the end.
  char peek() const { return m_rest.empty() ? '\0' : m_rest.front(); }
  bool at(std::string_view bytes) const { return m_rest.substr(0, bytes.size()) == bytes; }
  // Moves on by up to `count` bytes.
  void skip(std::size_t count = 1) { m_rest.remove_prefix(count < m_rest.size() ? count : m_rest.size()); }
  // Skips tab, line feed, carriage return and blank.
  void skip_whitespace();
  // The bytes up to the first one of `stops` (not taken) or the end.
  std::string_view take_until_any(std::string_view stops);
  // The bytes up to the first `stop` not taken by a backslash (a backslash
  // takes the byte after it), or the end; backslashes stay in the result.
  std::string_view take_escaped_until(char stop);

 private:
  std::string_view m_rest;
};

// Tab, line feed, carriage return and blank.
bool dialog_whitespace(char c);

}  // namespace qor_tesna
