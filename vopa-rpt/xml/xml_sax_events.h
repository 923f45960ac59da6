#pragma once

#include <string>

namespace vopa {

// The one event interface through which XML is read and written: the reader
// calls it, the writers and filters implement it.
//
// Events of one element arrive in this order: begin, its attributes, then
// either end_empty (no content) or children, the content's events and end
// with the element's name. A receiver that has no use for an event
// implements it as doing nothing.
class xml_sax_events {
 public:
  virtual ~xml_sax_events() = default;

  virtual void xml_sax_element_begin(const std::string& name) = 0;
  virtual void xml_sax_element_attribute(const std::string& name, const std::string& value) = 0;
  // The start tag is complete and content follows.
  virtual void xml_sax_element_children() = 0;
  virtual void xml_sax_element_end(const std::string& name) = 0;
  // The element has no content.
  virtual void xml_sax_element_end_empty() = 0;
  virtual void xml_sax_text(const std::string& text) = 0;
  virtual void xml_sax_comment(const std::string& text) = 0;
  // Called by the reader on each attribute value before it is handed out.
  virtual void xml_sax_prepare(std::string& value) { prepare_attribute(value); }

  // Replaces CR LF, then CR, then LF, then TAB by one space each.
  static void prepare_attribute(std::string& value);
  // Replaces CR LF by LF, then CR by LF.
  static void prepare_text(std::string& text);
};

}  // namespace vopa
