/*
 * Turns an X keycode and key state into the first UTF-16 unit of the character typed. translate
 * empties the connection's event queue, builds a new map if anything waited, then looks the
 * character up; its lock covers all three, since lookups write to the map's scratch state.
 */
#include "keys/layout_translation.h"

#include "base/exception.h"
#include "keys/keyboard_map.h"

namespace x11 {

layout_translation::layout_translation(const std::string& display_name) : m_x(display_name) {
  if (!m_x.extensions().has(extension::xkb)) throw vopa::exception::function("layout_translation: no XKEYBOARD");
  m_map = std::make_unique<keyboard_map>(m_x.get());
  watch_keyboard_map(m_x.get());
}

layout_translation::~layout_translation() = default;

bool layout_translation::translate(std::uint32_t keycode, std::uint32_t state, char16_t& character) {
  if (keycode < 8 || keycode > 255) return false;
  std::lock_guard lock(m_mutex);
  if (take_pending_events(m_x.get())) m_map = std::make_unique<keyboard_map>(m_x.get());
  keyboard_state with;
  with.base_mods = static_cast<std::uint8_t>(state & 0xff);
  // A state of 0x2001 gives group 1 with modifier 1, Shift.
  with.group = static_cast<std::uint8_t>((state >> 13) & 3);
  const std::uint32_t code_point = m_map->utf32_of(static_cast<std::uint8_t>(keycode), with);
  if (!code_point || code_point > 0x10ffff) return false;
  // The first UTF-16 unit: a character beyond the BMP gives its high
  // surrogate.
  character = code_point < 0x10000 ? static_cast<char16_t>(code_point)
                                   : static_cast<char16_t>(0xd800 + ((code_point - 0x10000) >> 10));
  return true;
}

}  // namespace x11
