/*
 * Returns the source text itself as its translation, whatever the area.
 */
#include "base/tr_callback.h"

namespace vopa {

std::string default_translator::translate(const std::string&, const std::string& source) { return source; }

std::string default_translator::language() { return "en"; }

}  // namespace vopa
