#pragma once

#include <string>

#include "base/hex_digits.h"

namespace riro {

// Two lower-case digits per byte.
std::string hexcode(const char* bytes, int length);
std::string hexcode(const std::string& bytes);
// Decodes hexadecimal text in place (non-digits count as 0). An odd length
// throws the function exception "dehexcode" and leaves the text unchanged.
void dehexcode(std::string& text);

}  // namespace riro
