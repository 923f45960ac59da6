#include "clipboard/property_text.h"

#include <algorithm>
#include <string_view>

namespace x11 {

void property_text::add(xcb_atom_t type, uint8_t format, const uint8_t* data, std::size_t length) {
  if (format != 8 || (type != m_utf8_string && type != XCB_ATOM_STRING)) return;
  const std::size_t room = m_limit + 1 - std::min(m_bytes.size(), m_limit + 1);
  if (room == 0) return;
  // Latin-1 grows by at most two times; no more of it is converted than can
  // still be kept.
  const std::string_view value(reinterpret_cast<const char*>(data), std::min(length, room));
  if (type == XCB_ATOM_STRING) {
    m_bytes += latin1_to_utf8(value).substr(0, room);
  } else {
    m_bytes += value;
  }
}

std::string property_text::text() const {
  std::string text = m_bytes;
  cut_text(text, m_limit);
  return text;
}

}  // namespace x11
