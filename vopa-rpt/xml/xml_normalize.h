#pragma once

#include <string>

namespace vopa {

// Reads the XML and writes it back in the writer's compact form (one blank
// before each attribute, no blanks around '=', attribute values in double
// quotes, processing instructions and declarations left out). True and the
// text replaced on success; false and the text untouched when the reader
// fails or the writer refuses a name.
bool xml_normalize(std::string& xml);

}  // namespace vopa
