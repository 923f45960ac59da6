#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dialog/dialog_cursor.h"
#include "json/element.h"

namespace qor_tesna {

// Reads the elements of one dialog description from its cursor, each into
// the object of its tree. A child element is read one call level deeper; a
// start tag deeper than dialog_max_depth fails before anything below it is
// read, so the calls nest at most one level beyond that bound. One reader
// reads one text.
class dialog_element_reader {
 public:
  explicit dialog_element_reader(std::string_view text) : m_cursor(text) {}

  // Reads the root element and checks that only whitespace follows it;
  // throws vopa::exception naming the failing step.
  qorjson::element read_root();

 private:
  // Reads the element at the cursor into `out`, which stays as it was when
  // the cursor is at a closing tag (that of the parent).
  void read_element(qorjson::element& out, std::size_t depth);
  // Reads the attributes up to "/" or ">" (not taken) into `out`.
  void read_attributes(qorjson::element& out);
  // Reads the text up to the next unescaped "<" or the end into `text`;
  // an empty stretch leaves `text` as it was.
  void read_text(std::string& text);
  // With the cursor after "</": reads the closing name; true when the
  // element ends, false when the text ended first.
  bool read_closing_tag(std::string_view name);

  dialog_cursor m_cursor;
};

}  // namespace qor_tesna
