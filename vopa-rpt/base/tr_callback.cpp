#include "base/tr_callback.h"

namespace vopa {

void default_translator::translate(std::string& result, const std::string&, const std::string& source) {
  result = source;
}

void default_translator::language(std::string& result) { result = "en"; }

}  // namespace vopa
