/*
 * Rewrites line breaks and tabs in place; CR LF must go first, or one line break would become two
 * replacements.
 */
#include "xml/xml_sax_events.h"

#include "base/tokens.h"

namespace vopa {

void xml_sax_events::prepare_attribute(std::string& value) {
  replace_all(value, "\r\n", " ");
  replace_all(value, "\r", " ");
  replace_all(value, "\n", " ");
  replace_all(value, "\t", " ");
}

void xml_sax_events::prepare_text(std::string& text) {
  replace_all(text, "\r\n", "\n");
  replace_all(text, "\r", "\n");
}

}  // namespace vopa
