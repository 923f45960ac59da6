#pragma once

#include <cstdint>

namespace jorm {

// The first character (code point) of a key event's text as the host hands
// it over, UTF-8; 0 for null or empty text or text without a well-formed
// character.
std::uint32_t first_character(const char* text);

}  // namespace jorm
