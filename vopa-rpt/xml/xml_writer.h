#pragma once

#include <string>

#include "xml/xml_sax_events.h"

namespace vopa {

class netbuf;

// An event receiver that appends the events as XML text to an output it does
// not own (a std::string or a netbuf):
//
//   begin(name)        "<" name
//   attribute(n, v)    " " n "=\"" v escaped as an attribute "\""
//   children()         ">"
//   end(name)          "</" name ">"
//   end_empty()        "/>"
//   text(t)            t escaped as text
//   comment(t)         "<!--" t "-->"
//
// The output stays well-formed whatever the events carry:
//  - An element or attribute name that is not an XML name is refused with a
//    vopa::exception before anything of that event is written; a name
//    cannot be escaped, and a replaced one would silently name something
//    else.
//  - Comment text keeps only the characters that XML allows (as text does)
//    and gets a blank after every '-' that is followed by another '-' or
//    ends the comment, because "--" must not occur inside a comment.
// Keeping events in a sensible order (one root, each end after its begin,
// each attribute name once per element) is the caller's part.
template <class Out>
class xml_writer : public xml_sax_events {
 public:
  explicit xml_writer(Out* out) : m_out(out) {}

  void xml_sax_element_begin(const std::string& name) override;
  void xml_sax_element_attribute(const std::string& name, const std::string& value) override;
  void xml_sax_element_children() override;
  void xml_sax_element_end(const std::string& name) override;
  void xml_sax_element_end_empty() override;
  void xml_sax_text(const std::string& text) override;
  void xml_sax_comment(const std::string& text) override;

 private:
  Out* m_out;
};

class xml_write_string : public xml_writer<std::string> {
 public:
  using xml_writer::xml_writer;
};

class xml_write_buffer : public xml_writer<netbuf> {
 public:
  using xml_writer::xml_writer;
};

}  // namespace vopa
