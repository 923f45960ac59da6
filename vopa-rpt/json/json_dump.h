#pragma once

#include <string>

#include "json/element.h"

namespace qorjson {

// Readable text forms of a tree for logs and diagnostics. Neither throws.
//
// The indented dump puts every array item and object entry on a line of its
// own, four more spaces in per level; strings are quoted as the compact
// writer quotes them, numbers are decimal, and null, raw javascript and
// netbuf elements write nothing. Containers nested deeper than max_depth
// write nothing either.
std::string dump_element(const element& e);

// The tree as nested HTML lists: an object is a <ul> with one
// "<li>key : value</li>" per entry (key through escape_html, value in this
// form), an array a <ul> with one <li> per item holding the item's indented
// dump, a string its escape_html text, a number its decimal text; other
// kinds write nothing.
std::string dump_element_html(const element& e);

}  // namespace qorjson
