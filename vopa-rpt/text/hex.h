#pragma once

#include <string>

// The lower-case hexadecimal digits shared by every hexadecimal writer.
inline constexpr char vopa_hex_[] = "0123456789abcdef";

namespace riro {

// Appends the byte's two lower-case digits, high digit first.
void push_hexchar(std::string& out, unsigned char byte);
// '0'-'9' give 0-9, 'a'-'f' and 'A'-'F' give 10-15, anything else 0.
int dehex(char c);
// dehex(high) * 16 + dehex(low).
unsigned char pop_hexchar(char high, char low);

// Two lower-case digits per byte.
std::string hexcode(const char* bytes, int length);
std::string hexcode(const std::string& bytes);
// Decodes hexadecimal text in place (non-digits count as 0). An odd length
// throws the function exception "dehexcode" and leaves the text unchanged.
void dehexcode(std::string& text);

}  // namespace riro
