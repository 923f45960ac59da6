#pragma once

#include <span>
#include <string>

#include "core/encoder_settings.h"

namespace desktop {

// A flag of the settings record that a settings word of the same name sets.
struct settings_flag {
  const char* name;
  bool jorm::encoder_settings::*field;
};

// "control_keyboard" to "swap_mouse23_buttons", in the record's order.
std::span<const settings_flag> settings_flags();

// The flag named so, or null.
const settings_flag* find_settings_flag(const std::string& name);

}  // namespace desktop
