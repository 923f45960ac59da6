#pragma once

#include <string>

namespace qor_console {

// A user text of the session (rich-text markup, possibly still carrying
// attribute prefixes) as a person reads it in a terminal: any leading
// attribute prefix taken off, every tag dropped ("_arg" wrappers keep their
// text), "br" as a line feed, entity references ("&lt;", "&#39;", ...) as
// the characters they stand for, blanks before a line feed and at the end
// taken off. UTF-8 in and out.
std::string plain_text(const std::string& markup);

}  // namespace qor_console
