#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace x11 {

// The most clipboard text taken or given, in bytes of UTF-8.
inline constexpr std::size_t max_clipboard_bytes = std::size_t(1) << 20;

// Cuts the text to at most `limit` bytes, never inside a UTF-8 character.
void cut_text(std::string& text, std::size_t limit = max_clipboard_bytes);

// STRING (ISO 8859-1) to UTF-8 and back; a character beyond Latin-1 or a
// malformed sequence becomes '?'.
std::string latin1_to_utf8(std::string_view latin1);
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace x11
