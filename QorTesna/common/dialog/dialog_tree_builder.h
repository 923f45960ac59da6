#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/element.h"
#include "xml/xml_sax_events.h"
#include "xml/xml_sax_parser.h"

namespace qor_tesna {

// Builds the dialog tree from the SAX reader's events. Open elements wait on
// an explicit stack, bounded in depth, and a closed one moves into its
// parent's "children"; nothing recurses. One builder reads one text.
class dialog_tree_builder : private vopa::xml_sax_events {
 public:
  // Reads the whole text and returns the root element; throws on failure.
  qorjson::element read(std::string_view text);

 private:
  struct open_element {
    qorjson::element node;
    std::string name;
    std::string text;  // decoded; set once by the first non-blank stretch
    bool start_tag_done = false;
  };

  void xml_sax_element_begin(const std::string& name) override;
  void xml_sax_element_attribute(const std::string& name, const std::string& value) override;
  void xml_sax_element_children() override;
  void xml_sax_element_end(const std::string& name) override;
  void xml_sax_element_end_empty() override;
  void xml_sax_text(const std::string& text) override;
  void xml_sax_comment(const std::string& text) override;
  // Values keep their line ends as written; decoding trims them.
  void xml_sax_prepare(std::string&) override {}

  // The gathered text stretch goes to the innermost open element.
  void take_stretch();
  // Stores "value" when asked and moves the innermost element into its
  // parent, or makes it the root.
  void close_innermost(bool with_value);
  // Throws for the input read so far: the step that was reading it.
  [[noreturn]] void fail_here(const char* why) const;

  vopa::xml_sax_parser m_parser;
  std::vector<open_element> m_open;
  qorjson::element m_root;
  bool m_root_read = false;
  std::string m_stretch;  // text between two tags, as the reader hands it out
  char m_byte = 0;        // the byte being pushed
  char m_previous_byte = 0;
};

}  // namespace qor_tesna
