#pragma once

#include <string>

namespace x11 {

// Binds keys::translate to the keyboard map of that display ($DISPLAY for
// the empty name), read on the first translation; while the display cannot
// be reached, translate gives nothing and the next call tries again.
void bind_key_translator(const std::string& display_name = "");

}  // namespace x11
