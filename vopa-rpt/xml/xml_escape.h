#pragma once

#include <cstddef>
#include <string>

namespace vopa {

class netbuf;

// What xml_escape_impl quotes besides '&', '<' and '>'.
enum class xml_escape_mode : int {
  text = 1,       // the double quote stays
  attribute = 2,  // the double quote becomes "&quot;"
};

// The UTF-8 input with only the characters that XML allows and recommends:
// TAB, LF, CR, NEL (U+0085), U+0020 to U+007E, U+00A0 to U+D7FF, U+E000 to
// U+FDCF, U+FDE0 to U+FFFD and U+10000 to U+10FFFF without the last two
// code points of each plane. Everything else is dropped, and malformed
// UTF-8 loses what the lenient converter of text/unicode.h drops.
std::string xml_allowed_chars(const char* utf8, std::size_t length);

// Appends the input to out with the characters above kept, "&" as "&amp;",
// "<" as "&lt;", ">" as "&gt;" and, in attribute mode, the double quote as
// "&quot;". The single quote is never replaced. Out is a std::string or a
// netbuf.
template <class Out, xml_escape_mode mode>
void xml_escape_impl(Out& out, const char* utf8, std::size_t length);

void escape_xml_text(std::string& out, const char* utf8, std::size_t length);
void escape_xml_text(netbuf& out, const char* utf8, std::size_t length);
void escape_xml_attribute(std::string& out, const char* utf8, std::size_t length);
void escape_xml_attribute(netbuf& out, const char* utf8, std::size_t length);

}  // namespace vopa
