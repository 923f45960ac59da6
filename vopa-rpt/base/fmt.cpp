/*
 * Splits a pattern once into literal and placeholder segments, fills the placeholders as arguments
 * arrive, and joins all segments on request. For "%1% of %2%" the segments are "", "", " of ", "",
 * "", with placeholder 1 at index 1 and placeholder 2 at index 3.
 */
#include "base/fmt.h"

#include <charconv>

namespace vopa {

fmt::fmt(const std::string& format) {
  enum class state { normal, percent, number };
  state st = state::normal;
  std::string literal;
  std::string digits;

  for (char c : format) {
    const bool digit = c >= '0' && c <= '9';
    switch (st) {
      case state::normal:
        if (c == '%')
          st = state::percent;
        else
          literal += c;
        break;
      case state::percent:
        if (c == '%') {
          literal += '%';
          st = state::normal;
        } else if (digit) {
          digits = c;
          st = state::number;
        } else {
          literal += '%';
          literal += c;
          st = state::normal;
        }
        break;
      case state::number:
        if (digit) {
          digits += c;
        } else if (c == '%') {
          m_segments.push_back(literal);
          int n = 0;
          // A number too large for int is a placeholder no argument can fill.
          const char* first = digits.data();
          // The size is taken before the empty segment is added, so it is the index that segment
          // is about to get.
          if (std::from_chars(first, first + digits.size(), n).ec == std::errc())
            m_placeholders[n].push_back(m_segments.size());
          m_segments.emplace_back();
          literal.clear();
          digits.clear();
          st = state::normal;
        } else {
          // Not a placeholder after all, so the characters held back are returned to the literal:
          // "%12x" prints unchanged.
          literal += '%' + digits + c;
          digits.clear();
          st = state::normal;
        }
        break;
    }
  }
  if (st == state::percent) literal += '%';
  if (st == state::number) literal += '%' + digits;
  m_segments.push_back(literal);
}

void fmt::add(const std::string& value) {
  // The count advances even when the pattern lacks this number, so later arguments keep their own
  // positions.
  const auto it = m_placeholders.find(++m_args);
  if (it == m_placeholders.end()) return;
  for (std::size_t index : it->second) m_segments[index] = value;
}

std::string fmt::str() const {
  std::string out;
  for (const std::string& segment : m_segments) out += segment;
  return out;
}

}  // namespace vopa
