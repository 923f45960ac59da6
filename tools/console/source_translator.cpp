#include "tools/console/source_translator.h"

namespace qor_console {

std::string source_translator::body_of(const std::string& source) {
  if (source.empty() || source.front() != '[') return source;
  const std::size_t end = source.find(']');
  return end == std::string::npos ? source : source.substr(end + 1);
}

std::string source_translator::translate(const std::string&, const std::string& source) { return body_of(source); }

std::string source_translator::language() { return "en"; }

}  // namespace qor_console
