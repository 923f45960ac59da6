#include "dialog/dialog_element_reader.h"

#include <utility>

#include "base/exception.h"
#include "dialog/dialog_text.h"
#include "dialog/xml_dialog_read.h"
#include "json/json_path.h"

namespace qor_tesna {

namespace {

[[noreturn]] void fail(const char* step, const char* why) {
  vopa::exception e = vopa::exception::function(step);
  e.stream() << ": " << why;
  throw e;
}

// Every "."-separated part of an attribute name must be a plain key, so that
// a name from the server adds levels of objects only and never an array
// index that would allocate its elements; and it adds at most as many levels
// as elements may nest, so the whole tree stays within the depth that
// copies and encodings of an element accept.
bool plain_dotted_name(std::string_view name) {
  for (std::size_t levels = 1; levels <= dialog_max_depth; ++levels) {
    const std::size_t dot = name.find('.');
    if (!qorjson::is_plain_key(name.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
  return false;
}

}  // namespace

qorjson::element dialog_element_reader::read_root() {
  qorjson::element root;
  read_element(root, 1);
  m_cursor.skip_whitespace();
  if (!m_cursor.at_end()) fail("load", "more after the root element");
  return root;
}

void dialog_element_reader::read_element(qorjson::element& out, std::size_t depth) {
  m_cursor.skip_whitespace();
  if (m_cursor.peek() != '<') fail("parse_tag", "no \"<\" where an element begins");
  if (m_cursor.at("</")) return;
  // Only a start tag goes a level deeper: the closing tag of an element at
  // the deepest level is still read.
  if (depth > dialog_max_depth) fail("parse_tag", "elements nested too deep");
  m_cursor.skip();
  const std::string name(m_cursor.take_until_any(" />"));
  if (m_cursor.at_end()) fail("parse_tag", "the text ends inside a tag name");

  qorjson::element element;
  element["attributes"];
  read_attributes(element);
  element["name"].make_string() = name;
  if (m_cursor.peek() == '/') {
    m_cursor.skip();
    if (m_cursor.peek() != '>') fail("parse_tag", "\"/\" not followed by \">\"");
    m_cursor.skip();
    out = std::move(element);
    return;
  }
  m_cursor.skip();  // the ">"

  std::string text;
  read_text(text);
  while (!m_cursor.at_end()) {
    qorjson::element child;
    read_element(child, depth + 1);
    const qorjson::element* child_name = child.c_get("name");
    if (child_name && !child_name->c_string()->empty()) {
      element["children"].make_array().push_back(std::move(child));
    }
    if (m_cursor.at("</")) {
      m_cursor.skip(2);
      if (read_closing_tag(name)) break;
    } else if (text.empty() && m_cursor.peek() != '<') {
      // A second non-blank text is left unread: no "<" follows it, so the
      // next child fails.
      read_text(text);
    }
  }
  // A missing closing tag at the end of the text is accepted.
  element["value"].make_string() = std::move(text);
  out = std::move(element);
}

void dialog_element_reader::read_attributes(qorjson::element& out) {
  for (;;) {
    m_cursor.skip_whitespace();
    if (m_cursor.at_end()) fail("parse_attributes", "the text ends inside a start tag");
    if (m_cursor.peek() == '/' || m_cursor.peek() == '>') return;
    const std::string_view name = m_cursor.take_until_any(" =");
    if (m_cursor.at_end()) fail("parse_attributes", "the text ends inside an attribute name");
    m_cursor.skip_whitespace();
    // A name without "=" is dropped.
    if (m_cursor.peek() != '=') continue;
    m_cursor.skip();
    m_cursor.skip_whitespace();
    std::string_view raw;
    const char quote = m_cursor.peek();
    if (quote == '"' || quote == '\'') {
      m_cursor.skip();
      raw = m_cursor.take_escaped_until(quote);
      // Without its closing quote the value ran to the end, and the next
      // round fails.
      m_cursor.skip();
    } else {
      raw = m_cursor.take_until_any(" >");
    }
    if (!plain_dotted_name(name)) fail("parse_attributes", "attribute name not a plain path");
    out["attributes"][std::string(name)].make_string() = decode_dialog_text(raw);
  }
}

void dialog_element_reader::read_text(std::string& text) {
  const std::string_view stretch = m_cursor.take_escaped_until('<');
  if (stretch.size() > dialog_max_text) fail("parse_tag", "text too long");
  if (!stretch.empty()) text = decode_dialog_text(stretch);
}

bool dialog_element_reader::read_closing_tag(std::string_view name) {
  m_cursor.skip_whitespace();
  if (m_cursor.at_end()) return false;
  const std::string_view closing = m_cursor.take_until_any(" >");
  if (m_cursor.at_end()) fail("parse_tag", "the text ends inside a closing tag");
  m_cursor.skip();
  if (closing != name) fail("parse_tag", "closing tag of another element");
  return true;
}

}  // namespace qor_tesna
