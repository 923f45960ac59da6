#pragma once

#include <string_view>

#include "json/element.h"

namespace qor_tesna {

// Turns the text of an XML dialog description into a tree: one object per
// element with "attributes" (null, or an object of decoded values stored
// under their dotted names), "name", "children" (when there are child
// elements) and "value" (the trimmed, decoded text; left out for a
// self-closing element). The text ends at its end or at a NUL byte.
//
// The grammar is a small subset of XML: elements, attributes with values in
// double or single quotes or unquoted, text, backslash escapes and six
// entities ("&amp;", "&quot;", "&#39;", "&apos;", "&lt;", "&gt;"); an
// attribute name without "=" is dropped, a missing closing tag at the end
// of the text is accepted, and an element holds one text: a second
// non-blank one after a child fails. Declarations, comments, CDATA sections
// and processing instructions are not part of it and fail. Dialog texts can
// come from the server, so the tree is bounded: at most dialog_max_depth
// nested elements, at most dialog_max_text bytes of text in one stretch,
// and an attribute name of at most dialog_max_depth components, each a
// plain key, so that a name cannot address an array index.
//
// Throws vopa::exception naming the failing step: "parse_tag" (a tag, a
// text or a closing tag), "parse_attributes" (inside a start tag) or "load"
// (anything after the root element). No partial tree is returned.
qorjson::element xml_dialog_read(std::string_view text);

inline constexpr std::size_t dialog_max_depth = 64;
inline constexpr std::size_t dialog_max_text = 1024 * 1024;

}  // namespace qor_tesna
