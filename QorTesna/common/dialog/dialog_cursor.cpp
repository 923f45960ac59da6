/*
 * Moves through dialog text by cutting bytes off the front of a view; the pieces returned point
 * into the caller's text, which must outlive them.
 */
#include "dialog/dialog_cursor.h"

namespace qor_tesna {

bool dialog_whitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void dialog_cursor::skip_whitespace() {
  while (!at_end() && dialog_whitespace(peek())) skip();
}

std::string_view dialog_cursor::take_until_any(std::string_view stops) {
  const std::string_view taken = m_rest.substr(0, m_rest.find_first_of(stops));
  skip(taken.size());
  return taken;
}

std::string_view dialog_cursor::take_escaped_until(char stop) {
  std::size_t i = 0;
  while (i < m_rest.size() && m_rest[i] != stop) i += m_rest[i] == '\\' ? 2 : 1;
  // A backslash as last byte carries i past the end, to 3 for a two-byte rest, hence the limit.
  const std::string_view taken = m_rest.substr(0, i < m_rest.size() ? i : m_rest.size());
  skip(taken.size());
  return taken;
}

}  // namespace qor_tesna
