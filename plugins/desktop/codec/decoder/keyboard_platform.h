#pragma once

#include <cstdint>

#include "decoder/key_table.h"

namespace jorm {

// What the viewer's key mapping needs from the window system it runs on.
struct keyboard_platform {
  // Qt keys to keysyms.
  const key_table* keys;
  // Translates a native key with the current layout, dead-key state
  // included; writes the first UTF-16 unit and returns true when at least
  // one results. Null where Qt composes dead keys itself (Linux): there a
  // press without a character is not a dead key.
  bool (*translate)(std::uint32_t native_key, std::uint32_t native_modifiers,
                    char16_t& character);
  // Whether the right Option key is held in the session's modifier state
  // (on the Mac an Alt press then stands for AltGr). Null where AltGr
  // arrives as a key of its own (Linux).
  bool (*right_alt_held)();
};

// Linux: X keycodes, Control as Control_L, Meta as Super_L, no layout
// translation.
keyboard_platform linux_keyboard();

// macOS: Command as Meta_L, Control as Control_L; the macOS layer passes its
// layout translation and its right-Option query.
keyboard_platform macos_keyboard(bool (*translate)(std::uint32_t, std::uint32_t, char16_t&),
                                 bool (*right_alt_held)());

// The form of the platform the codec is built for.
keyboard_platform native_keyboard();

}  // namespace jorm
