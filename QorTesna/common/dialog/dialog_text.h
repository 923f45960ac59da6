#pragma once

#include <string>
#include <string_view>

namespace qor_tesna {

// A dialog text or attribute value as written to its stored form: every
// backslash that is not itself escaped is dropped and the character after
// it kept (a backslash at the very end is dropped), tab, line feed, carriage
// return and blank are trimmed at both ends, then "&amp;", "&quot;",
// "&#39;", "&apos;", "&lt;" and "&gt;" are replaced in that order over the
// whole text, so "&amp;lt;" ends up as "<".
std::string decode_dialog_text(std::string_view raw);

}  // namespace qor_tesna
