#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "connection/connection.h"

namespace x11 {

class keyboard_map;
struct keyboard_state;

// Key kinds of a KeyEvent.
inline constexpr std::uint16_t key_kind_keysym = 0;
inline constexpr std::uint16_t key_kind_unicode = 1;

// Modifier keysyms (Shift_L to Hyper_R, the ISO lock and level keys,
// Mode_switch): they change how other keys read.
bool is_modifier_keysym(std::uint32_t keysym);
// The keysym of a Unicode code point: Latin-1 characters are their own
// keysyms, others 0x01000000 + the code point; none for control
// characters, surrogates and values beyond U+10FFFF.
std::optional<std::uint32_t> keysym_of_code_point(std::uint32_t code_point);

// Injects the viewer's keys through XTEST on the keyboard map the server
// has now (XKB, in the current group): a keysym goes to a key that produces
// it, with Shift and ISO_Level3_Shift pressed (or a Shift the viewer holds
// released) around the press as its level needs; a keysym or Unicode
// character that no key produces gets a spare keycode bound to it, kept for
// reuse and given back when the injector releases everything. Modifier
// keysyms are pressed as the keys they are; Caps_Lock and Shift_Lock are
// skipped. A Unicode character is typed (pressed and released) on every
// event, press or release. Every key pressed is recorded until released;
// releasing a modifier first releases the other keys held, so none ends up
// held without it.
class key_injector {
 public:
  // The connection must outlive this; it should be one of its own, since
  // the injector reads the connection's events (keyboard map changes).
  // Throws vopa::exception when the server lacks XTEST or XKEYBOARD.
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
  struct spare {
    std::uint8_t keycode;
    std::uint32_t keysym;  // bound to it, 0 while free
    std::uint64_t used;    // when it was last used, for reuse of the oldest
  };

  // Presses the key that gives the keysym, with the modifiers it needs
  // around the press; the keycode pressed, 0 when none could be.
  std::uint8_t press(std::uint32_t keysym);
  void release(std::uint32_t keysym);
  std::uint8_t bind_spare(std::uint32_t keysym);
  void give_back_spares();
  void refresh_map();
  keyboard_state server_state();
  void send_key(std::uint8_t keycode, bool down);

  connection& m_x;
  std::unique_ptr<keyboard_map> m_map;
  // What the viewer holds: its keysym and the keycode pressed for it, in
  // the order of pressing.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> m_held;
  std::vector<spare> m_spares;
  std::uint64_t m_uses = 0;
};

}  // namespace x11
