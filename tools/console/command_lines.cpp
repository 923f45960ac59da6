/*
 * Splits the bytes at '\n', carrying an unfinished line in m_pending from one call to the next.
 */
#include "tools/console/command_lines.h"

namespace qor_console {

std::vector<command_lines::item> command_lines::feed(std::string_view bytes) {
  std::vector<item> items;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (!m_discarding) {
      // The '\n' is not counted, so a line of exactly 65536 bytes still passes.
      if (m_pending.size() + part.size() > max_line) {
        items.push_back({true, ""});
        m_pending.clear();
        m_discarding = true;
      } else {
        m_pending.append(part);
      }
    }
    if (end == std::string_view::npos) break;
    if (!m_discarding) items.push_back({false, std::move(m_pending)});
    // Needed after the move too, which leaves m_pending with unspecified content.
    m_pending.clear();
    m_discarding = false;
    bytes.remove_prefix(end + 1);
  }
  return items;
}

}  // namespace qor_console
