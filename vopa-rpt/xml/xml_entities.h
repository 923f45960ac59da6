#pragma once

#include <string>

namespace vopa {

// Builds the process-wide table of the five predefined entities ("lt", "gt",
// "amp", "quot", "apos"). Runs once during module start-up; the table is only
// read afterwards. Running it again changes nothing.
void init_xml_sax();

// Appends what the reference `name` (the text between '&' and ';') stands
// for to out:
//  - an empty name, or one not in the table, adds nothing;
//  - "#" and decimal digits, or "#x" and hexadecimal digits, add that
//    character in UTF-8. A reference that names no character XML allows
//    (0, a control character other than TAB, LF and CR, a surrogate,
//    U+FFFE, U+FFFF, anything above U+10FFFF, no digits, a character that
//    is not a digit) adds U+FFFD instead, so outside input can never
//    produce a NUL or invalid UTF-8.
void xml_decode_entity(const std::string& name, std::string& out);

}  // namespace vopa
