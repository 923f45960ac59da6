/*
 * Ties the names of settings flags to fields of the settings record, so that parsing a word and
 * publishing the record share one table.
 */
#include "settings_fields.h"

#include <array>
#include <string>

namespace desktop {

namespace {
using s = jorm::encoder_settings;
constexpr std::array<settings_flag, 14> flags = {{
    {"control_keyboard", &s::control_keyboard},
    {"control_mouse", &s::control_mouse},
    {"control_clipboard", &s::control_clipboard},
    {"accept_whiteboard", &s::accept_whiteboard},
    {"clipboard_notify", &s::clipboard_notify},
    {"clipboard_accept", &s::clipboard_accept},
    {"disable_background", &s::disable_background},
    {"disable_effects", &s::disable_effects},
    {"disable_aero", &s::disable_aero},
    {"disable_hwacc", &s::disable_hwacc},
    {"disable_win8", &s::disable_win8},
    {"disable_alpha", &s::disable_alpha},
    {"disable_local", &s::disable_local},
    {"swap_mouse23_buttons", &s::swap_mouse23_buttons},
}};
}  // namespace

std::span<const settings_flag> settings_flags() { return flags; }

// A linear search for the exact name, case included. The result points into the constant table, so
// it stays valid and nobody frees it.
const settings_flag* find_settings_flag(const std::string& name) {
  for (const settings_flag& flag : flags)
    if (name == flag.name) return &flag;
  return nullptr;
}

}  // namespace desktop
