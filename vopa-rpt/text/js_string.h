#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The UTF-8 text as a JavaScript string literal, quoted with '"' when
// double_quotes is set, else with '\''. The text is taken as UTF-16 code
// units (leniently converted, see text/unicode.h); a unit is written as
// itself only when it is printable ASCII other than '"', '&', '\'', '<', '>'
// and '\\'; every other unit is written as "\u" and four lower-case
// hexadecimal digits. The literal is therefore safe inside HTML and inside a
// <script> element, a U+2028 or U+2029 never ends a line, and with double
// quotes it is also a JSON string.
//
// When building the literal fails (only running out of memory can), the
// result is quote, '?', quote if placeholder_on_error is set; otherwise the
// error propagates.
std::string js_string(const std::string& text, bool placeholder_on_error, bool double_quotes);
// The same literal appended to buffer. On failure whatever was partly
// written is taken back first, then the placeholder goes in or the error
// propagates.
void js_string_append(netbuf& buffer, const std::string& text, bool placeholder_on_error,
                      bool double_quotes);

}  // namespace vopa
