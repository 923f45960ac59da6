/*
 * Appends each event to the output at once and remembers nothing between events. Names are checked
 * first, values and text are escaped, and comments are filtered. Begin leaves the start tag open
 * for attributes, so a children or end_empty event has to close it.
 */
#include "xml/xml_writer.h"

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "xml/xml_escape.h"
#include "xml/xml_name.h"

namespace vopa {

namespace {

void require_name(const std::string& name, const char* event) {
  if (xml_is_name(name)) return;
  vopa::exception e = vopa::exception::function(event);
  e.stream() << ": not an XML name";
  throw e;
}

// The comment text with the allowed characters only and no "--" and no
// '-' at its end.
std::string comment_body(const std::string& text) {
  // Filtering comes first because dropping a character can bring two '-' together, which the loop
  // below must then see.
  const std::string kept = xml_allowed_chars(text.data(), text.size());
  std::string body;
  body.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    body += kept[i];
    // "a--b" becomes "a- -b", and a final '-' gets a blank so that it does not touch the closing
    // "-->".
    if (kept[i] == '-' && (i + 1 == kept.size() || kept[i + 1] == '-')) body += ' ';
  }
  return body;
}

}  // namespace

template <class Out>
void xml_writer<Out>::xml_sax_element_begin(const std::string& name) {
  require_name(name, "xml_sax_element_begin");
  m_out->append("<" + name);
}

template <class Out>
void xml_writer<Out>::xml_sax_element_attribute(const std::string& name, const std::string& value) {
  require_name(name, "xml_sax_element_attribute");
  m_out->append(" " + name + "=\"");
  escape_xml_attribute(*m_out, value.data(), value.size());
  m_out->append(std::string("\""));
}

template <class Out>
void xml_writer<Out>::xml_sax_element_children() {
  m_out->append(std::string(">"));
}

template <class Out>
void xml_writer<Out>::xml_sax_element_end(const std::string& name) {
  require_name(name, "xml_sax_element_end");
  m_out->append("</" + name + ">");
}

template <class Out>
void xml_writer<Out>::xml_sax_element_end_empty() {
  m_out->append(std::string("/>"));
}

template <class Out>
void xml_writer<Out>::xml_sax_text(const std::string& text) {
  escape_xml_text(*m_out, text.data(), text.size());
}

template <class Out>
void xml_writer<Out>::xml_sax_comment(const std::string& text) {
  m_out->append("<!--" + comment_body(text) + "-->");
}

// The method bodies are visible only in this file, so another output type needs its own
// instantiation here or its users will not link.
template class xml_writer<std::string>;
template class xml_writer<netbuf>;

}  // namespace vopa
