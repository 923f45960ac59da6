/*
 * Feeds the reader's events straight into a string writer, whose output gathers apart from the
 * input still being read, so partial output is simply dropped.
 */
#include "xml/xml_normalize.h"

#include "base/exception.h"
#include "xml/xml_sax_parser.h"
#include "xml/xml_writer.h"

namespace vopa {

bool xml_normalize(std::string& xml) {
  std::string rewritten;
  xml_write_string writer(&rewritten);
  try {
    if (!xml_sax_parser::parse_memory(&writer, xml)) return false;
  } catch (const vopa::exception&) {
    return false;
  }
  xml.swap(rewritten);
  return true;
}

}  // namespace vopa
