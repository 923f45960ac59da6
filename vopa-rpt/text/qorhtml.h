#pragma once

#include <cstddef>
#include <map>
#include <string>

// qorhtml: the small tag language of user-visible texts. A tag is '<', a
// name, optional space-separated attributes and '>'. An attribute is a bare
// name (empty value), name=value (up to the next space), or name= and a
// value in double or single quotes in which a backslash makes the next
// character literal. A tag whose inner text ends with '/' is an empty-element
// tag and its name ends with '/' ("br", "br/" and "br /" give "br" or "br/").
namespace vopa {

using qorhtml_attributes = std::map<std::wstring, std::wstring>;

// Reads the next item from position (start at 0, stop when position is
// std::wstring::npos):
//  - a text run up to the next '<' or the end: out is the run, position moves
//    to that '<' (or npos), result false;
//  - a tag: out is its name, its attributes are added to `attributes`,
//    position moves past the '>', result true;
//  - a '<' without a later '>': out is the rest of the text, position npos,
//    result false.
bool qorhtml_next_tag(const std::wstring& text, std::size_t& position, std::wstring& out,
                      qorhtml_attributes& attributes);

// HTML for rich-text display (UTF-8 in and out). Text runs are copied as
// they are; br, b, i, u, font (hexadecimal colour only), a and cl are
// understood, every other tag and every stray end tag is dropped, and every
// tag still open at the end is closed. The text after a '<' without its '>'
// has its '<' written as "&lt;" when such closing tags follow it.
std::string qorhtml_2_html(const std::string& text);

// Plain GUI text: the text runs, with a line feed for every br; every other
// tag is dropped.
std::wstring qorhtml_as_guitext(const std::wstring& text);

}  // namespace vopa
