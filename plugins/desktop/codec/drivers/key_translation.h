#pragma once

#include <cstdint>

namespace keys {

// Translates a native key code with native modifier flags through the
// current keyboard layout; true, with the first UTF-16 unit in `character`,
// when the layout gives at least one. Without a bound platform translation
// it gives nothing (false).
bool translate(std::uint32_t native_key, std::uint32_t native_modifiers, char16_t& character);

}  // namespace keys
