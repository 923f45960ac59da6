#include "dialog/dialog_tree_builder.h"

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

// The reader emits nothing at the ">" of a start tag, so at the end of the
// text a finished start tag and one cut off inside an attribute look alike.
// A copy of the reader fed an empty element tells: only a reader that stands
// between markup (after a tag, in text) reads it as the element "x".
class element_probe : public vopa::xml_sax_events {
 public:
  static bool between_markup(const vopa::xml_sax_parser& parser) {
    vopa::xml_sax_parser copy = parser;
    element_probe probe;
    copy.push(&probe, "<x/>", 4);
    return probe.m_element_read;
  }

 private:
  void xml_sax_element_begin(const std::string& name) override {
    m_element_read = !m_other_event && name == "x";
    m_other_event = true;
  }
  void xml_sax_element_attribute(const std::string&, const std::string&) override {
    m_other_event = true;
  }
  void xml_sax_element_children() override {}
  void xml_sax_element_end(const std::string&) override { m_other_event = true; }
  void xml_sax_element_end_empty() override { m_other_event = true; }
  void xml_sax_text(const std::string&) override {}
  void xml_sax_comment(const std::string&) override { m_other_event = true; }

  bool m_element_read = false;
  bool m_other_event = false;
};

}  // namespace

qorjson::element dialog_tree_builder::read(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // One byte at a time, so that each event knows the byte that raised it.
  for (const char c : text) {
    m_previous_byte = m_byte;
    m_byte = c;
    if (!m_parser.push(this, &c, 1)) fail_here("a name, value or reference too long");
  }
  if (!element_probe::between_markup(m_parser)) fail_here("the text ends inside markup or a reference");
  m_parser.finish(this);
  take_stretch();
  // A missing closing tag at the end of the text is accepted.
  while (!m_open.empty()) close_innermost(true);
  if (!m_root_read) fail("parse_tag", "no element");
  return std::move(m_root);
}

void dialog_tree_builder::xml_sax_element_begin(const std::string& name) {
  take_stretch();
  if (m_root_read) fail("load", "more after the root element");
  if (m_open.size() == dialog_max_depth) fail("parse_tag", "elements nested too deep");
  open_element& e = m_open.emplace_back();
  e.name = name;
  e.node["attributes"];
  e.node["name"].make_string() = name;
}

void dialog_tree_builder::xml_sax_element_attribute(const std::string& name,
                                                    const std::string& value) {
  if (!plain_dotted_name(name)) fail("parse_attributes", "attribute name not a plain path");
  m_open.back().node["attributes"][name].make_string() = decode_dialog_text(value);
}

void dialog_tree_builder::xml_sax_element_children() { m_open.back().start_tag_done = true; }

void dialog_tree_builder::xml_sax_element_end(const std::string& name) {
  take_stretch();
  if (m_open.empty()) fail("load", "a closing tag after the root element");
  if (name != m_open.back().name) fail("parse_tag", "closing tag of another element");
  close_innermost(true);
}

void dialog_tree_builder::xml_sax_element_end_empty() {
  // The reader reports both "<a/>" and "<a></a>" as an element without
  // content: the first at the byte after "/" (which it takes for ">"), the
  // second at the "/" after "<". Only the first is self-closing and has no
  // "value".
  if (m_previous_byte == '<') {
    close_innermost(true);
    return;
  }
  if (m_byte != '>') fail("parse_tag", "\"/\" not followed by \">\"");
  close_innermost(false);
}

void dialog_tree_builder::xml_sax_text(const std::string& text) {
  if (text.size() > dialog_max_text - m_stretch.size()) fail("parse_tag", "text too long");
  m_stretch += text;
}

void dialog_tree_builder::xml_sax_comment(const std::string&) {}

void dialog_tree_builder::take_stretch() {
  if (m_stretch.empty()) return;
  const std::string stretch = std::move(m_stretch);
  m_stretch.clear();
  if (m_open.empty()) {
    if (has_visible_text(stretch)) fail(m_root_read ? "load" : "parse_tag", "text outside the root element");
    return;
  }
  open_element& e = m_open.back();
  if (e.text.empty()) {
    e.text = decode_dialog_text(stretch);
  } else if (has_visible_text(stretch)) {
    // An element holds one text: a second one after a child is refused.
    fail("parse_tag", "a second text in one element");
  }
}

void dialog_tree_builder::close_innermost(bool with_value) {
  open_element e = std::move(m_open.back());
  m_open.pop_back();
  if (with_value) e.node["value"].make_string() = std::move(e.text);
  if (m_open.empty()) {
    m_root = std::move(e.node);
    m_root_read = true;
  } else {
    m_open.back().node["children"].make_array().push_back(std::move(e.node));
  }
}

void dialog_tree_builder::fail_here(const char* why) const {
  if (m_root_read) fail("load", why);
  if (!m_open.empty() && !m_open.back().start_tag_done) fail("parse_attributes", why);
  fail("parse_tag", why);
}

}  // namespace qor_tesna
