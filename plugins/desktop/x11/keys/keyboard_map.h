#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace x11 {

// The modifier and group state of the keyboard, as the server reports it:
// real modifiers in X's bit order (Shift 1, Lock 2, Control 4, Mod1 8 ...).
struct keyboard_state {
  std::uint8_t base_mods = 0;
  std::uint8_t latched_mods = 0;
  std::uint8_t locked_mods = 0;
  std::uint8_t group = 0;
};

// The server's XKB keyboard map as it was when read, for finding the keys
// that produce a keysym and the modifiers they need.
class keyboard_map {
 public:
  // Reads the core keyboard's map. Throws vopa::exception when the server
  // has no XKEYBOARD or the map cannot be read.
  explicit keyboard_map(xcb_connection_t* c);
  ~keyboard_map();
  keyboard_map(const keyboard_map&) = delete;
  keyboard_map& operator=(const keyboard_map&) = delete;

  // Keycodes with the keysym on some level of some group, in keycode order.
  std::vector<std::uint8_t> keys_with(std::uint32_t keysym) const;
  // The keysym the key gives in that state (Caps Lock's capitalisation
  // included); 0 for none.
  std::uint32_t keysym_of(std::uint8_t keycode, const keyboard_state& state) const;
  // The character the key types in that state; 0 for none.
  std::uint32_t utf32_of(std::uint8_t keycode, const keyboard_state& state) const;
  // The real modifiers the key sets while it is held; 0 for none.
  std::uint8_t modifiers_of(std::uint8_t keycode) const;
  // Keycodes the server has that give no keysym at all.
  std::vector<std::uint8_t> unbound_keys() const;

 private:
  xkb_context* m_context = nullptr;
  xkb_keymap* m_keymap = nullptr;
  xkb_state* m_scratch = nullptr;  // set to each asked state
};

// Asks the server to tell this connection of every change of the keyboard
// map (XKB new-keyboard and map notifies).
void watch_keyboard_map(xcb_connection_t* c);
// Takes every event that waits on the connection; true when there was any,
// so that a map read before may be out of date. For connections whose only
// events are those watch_keyboard_map asked for.
bool take_pending_events(xcb_connection_t* c);

}  // namespace x11
