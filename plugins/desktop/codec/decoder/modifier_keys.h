#pragma once

#include <cstdint>
#include <string>

namespace jorm {

// The modifier keys the viewer tracks, each with the Qt modifier flag it
// holds down: Shift, Control, Alt, Meta and AltGr (Control and Alt).

// The flag of a modifier key; 0 when the key is not one.
std::uint32_t modifier_flag_of(std::uint32_t qt_key);

// The Qt key whose flag is exactly flag; 0 when none is.
std::uint32_t modifier_key_of(std::uint32_t flag);

// The modifiers present, "Shift", "Ctrl", "Alt", "Meta", "keypad" and
// "X11 Mode_switch" joined by "|"; "No modifier" for none.
std::string modifier_names(std::uint32_t modifiers);

}  // namespace jorm
