#include "package/package_names.h"

namespace vopa {

namespace {

bool valid_component(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find('/') == std::string_view::npos &&
         component.find('\0') == std::string_view::npos;
}

}  // namespace

bool valid_root_name(std::string_view name) { return valid_component(name); }

bool valid_entry_name(std::string_view name) {
  for (;;) {
    const std::size_t slash = name.find('/');
    if (!valid_component(name.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace vopa
