/*
 * Cuts text into lines, with get_lines calling find_eol until the text is used up.
 */
#include "base/lines.h"

#include <cstring>

const char* find_eol(const char** position, const char* end) {
  const char* p = *position;
  while (p != end && *p != '\n' && *p != '\r') ++p;
  const char* eol = p;
  if (p != end) {
    if (*p == '\r' && p + 1 != end && p[1] == '\n') ++p;
    ++p;
  }
  *position = p;
  return eol;
}

void get_lines(const std::string& text, std::vector<std::string>& lines) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (text.size() >= g_vopa_bom_utf8_sizeof &&
      std::memcmp(p, g_vopa_bom_utf8, g_vopa_bom_utf8_sizeof) == 0)
    p += g_vopa_bom_utf8_sizeof;
  // Each pass consumes at least one character, so the loop ends; "a\n\nb" gives "a", "" and "b".
  while (p != end) {
    const char* start = p;
    const char* eol = find_eol(&p, end);
    lines.emplace_back(start, eol);
  }
}
