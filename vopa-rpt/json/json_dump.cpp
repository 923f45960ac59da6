/*
 * Renders an element tree as text for people to read, either indented or as HTML lists. Each
 * public function starts a recursive walker at depth 0 that appends as it goes, so the text comes
 * out in tree order and the tree stays unchanged. The HTML walker follows objects itself but hands
 * each array item to the indented dump, which starts again at indent 0 and depth 0.
 */
#include "json/json_dump.h"

#include <algorithm>
#include <string>

#include "netbuf/netbuf.h"
#include "text/html_escape.h"
#include "text/js_string.h"

namespace qorjson {

namespace {

// Works in chunks because count can exceed the length of spaces: each pass appends at most run
// characters and the last one the remainder. A count of 0 or less writes nothing.
void append_spaces(vopa::netbuf& out, int count) {
  static constexpr char spaces[] = "                                                                ";
  constexpr int run = sizeof spaces - 1;
  for (; count > 0; count -= run) out.append(spaces, std::min(count, run));
}

// indent belongs to the line the element starts on: children get indent + 4, and a closing bracket
// returns to indent.
void dump(const element& e, vopa::netbuf& out, int indent, int depth) {
  switch (e.kind()) {
    case kind_string:
      vopa::js_string_append(out, *e.c_string(), true, true);
      return;
    case kind_number:
      out.append(std::to_string(*e.c_number()));
      return;
    case kind_array: {
      if (depth >= max_depth) return;
      const element::array_type& items = *e.c_array();
      out.append('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        // The comma and the line break depend on position alone, so a null item still takes up a
        // line holding only spaces.
        if (i > 0) out.append(',');
        out.append('\n');
        append_spaces(out, indent + 4);
        dump(items[i], out, indent + 4, depth + 1);
      }
      if (!items.empty()) {
        out.append('\n');
        append_spaces(out, indent);
      }
      out.append(']');
      return;
    }
    case kind_object: {
      if (depth >= max_depth) return;
      const element::object_type& entries = *e.c_object();
      if (entries.empty()) {
        out.append("{ }", 3);
        return;
      }
      out.append('{');
      bool first = true;
      for (const auto& [key, value] : entries) {
        if (!first) out.append(',');
        first = false;
        out.append('\n');
        append_spaces(out, indent + 4);
        vopa::js_string_append(out, key, true, true);
        out.append(" : ", 3);
        dump(value, out, indent + 4, depth + 1);
      }
      out.append('\n');
      append_spaces(out, indent);
      out.append('}');
      return;
    }
    default:
      return;  // null, raw javascript and netbuf elements are not shown
  }
}

void dump_html(const element& e, std::string& out, int depth) {
  switch (e.kind()) {
    case kind_string:
      escape_html(out, *e.c_string());
      return;
    case kind_number:
      out += std::to_string(*e.c_number());
      return;
    case kind_array:
      if (depth >= max_depth) return;
      out += "<ul>";
      for (const element& item : *e.c_array()) {
        out += "<li>";
        out += dump_element(item);
        out += "</li>";
      }
      out += "</ul>";
      return;
    case kind_object:
      if (depth >= max_depth) return;
      out += "<ul>";
      for (const auto& [key, value] : *e.c_object()) {
        out += "<li>";
        escape_html(out, key);
        out += " : ";
        // A value that writes nothing still leaves its key and the colon in the list.
        dump_html(value, out, depth + 1);
        out += "</li>";
      }
      out += "</ul>";
      return;
    default:
      return;
  }
}

}  // namespace

std::string dump_element(const element& e) {
  vopa::netbuf out;
  dump(e, out, 0, 0);
  return out.to_string();
}

std::string dump_element_html(const element& e) {
  std::string out;
  dump_html(e, out, 0);
  return out;
}

}  // namespace qorjson
