#pragma once

#include <string>

namespace jorm {

// For a peer without Unicode clipboard text: converts UTF-8 text in place to
// Latin-1, keeping the low 8 bits of each code point. Leaves the text as it
// is when the peer accepts Unicode.
void clipboard_to_latin1(std::string& text, bool peer_accepts_unicode);

// For a peer without Unicode clipboard text: converts received Latin-1 text
// in place to UTF-8. Leaves the text as it is when the peer accepts Unicode.
void clipboard_from_latin1(std::string& text, bool peer_accepts_unicode);

}  // namespace jorm
