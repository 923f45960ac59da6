#pragma once

#include <string>
#include <string_view>

namespace qor_tesna {

// A dialog text or attribute value as written to its stored form: every
// backslash that is not itself escaped is dropped and the character after
// it kept (a backslash at the very end is dropped), tab, line feed, carriage
// return and blank are trimmed at both ends, then "&amp;", "&quot;",
// "&#39;", "&apos;", "&lt;" and "&gt;" are replaced in that order over the
// whole text. The reader has decoded the references once already; this
// second round is what dialog files rely on to write "&amp;lt;" for "<".
std::string decode_dialog_text(std::string_view raw);

// Whether the text holds anything but tab, line feed, carriage return and
// blank.
bool has_visible_text(std::string_view text);

}  // namespace qor_tesna
