#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "connection/connection.h"

namespace x11 {

class keyboard_map;

// Key kinds of a KeyEvent.
inline constexpr std::uint16_t key_kind_keysym = 0;
inline constexpr std::uint16_t key_kind_unicode = 1;

// Injects the viewer's keys through XTEST on the keyboard map the server
// has now (XKB, first group): a keysym goes to the keycode and level that
// produce it, with Shift and ISO_Level3_Shift pressed (or Shift released)
// around the press as the level needs; a keysym or Unicode character that
// no key produces gets a spare keycode bound to it, given back when the
// injector releases everything. Modifier keysyms are pressed as the keys
// they are; Caps_Lock and Shift_Lock are skipped. A Unicode character is
// typed (pressed and released) on every event, press or release. Every key
// pressed is recorded until released; releasing a modifier first releases
// the other keys held, so none ends up held without it.
class key_injector {
 public:
  // The connection must outlive this; it should be one of its own, since
  // the injector reads the connection's events (XKB map changes).
  explicit key_injector(connection& x);
  // Releases what it holds and gives back the spare keycodes.
  ~key_injector();
  key_injector(const key_injector&) = delete;
  key_injector& operator=(const key_injector&) = delete;

  void key_event(bool down, std::uint16_t kind, std::uint32_t key);
  // Releases every key this pressed, last pressed first, and gives back
  // the spare keycodes it bound.
  void release_all();

 private:
  struct held_key;
  std::uint8_t keycode_for(std::uint32_t keysym, int& level);

  connection& m_x;
  std::unique_ptr<keyboard_map> m_map;
  // What the viewer holds: its keysym to the keycode pressed for it, in the
  // order of pressing.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> m_held;
};

}  // namespace x11
