#pragma once

#include <string>

namespace vopa {

// True when the text is well-formed UTF-8 and an XML 1.0 Name: a name start
// character (letters and most other non-ASCII letters, '_' and ':')
// followed by name characters (those, digits, '-', '.', U+00B7 and the
// combining marks). Namespace prefixes are not looked at.
bool xml_is_name(const std::string& text);

}  // namespace vopa
