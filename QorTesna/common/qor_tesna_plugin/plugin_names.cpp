/*
 * Checks the strings that become parts of plug-in paths, one name at a time or a package's whole
 * set of values.
 */
#include "qor_tesna_plugin/plugin_names.h"

namespace qor_tesna {
namespace {

// "/" is not among these characters, so a valid name stays a single path component.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '+' || c == '-';
}

}  // namespace

bool plugin_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!name_char(c)) return false;
  }
  return true;
}

std::string invalid_plugin_name_key(const std::map<std::string, std::string>& values) {
  for (const char* key : {"name", "version", "platform"}) {
    const auto it = values.find(key);
    if (it == values.end() || !plugin_name_valid(it->second)) return key;
  }
  const auto lib = values.find("lib");
  // The empty case is let through first because plugin_name_valid rejects "".
  if (lib != values.end() && !lib->second.empty() && !plugin_name_valid(lib->second)) return "lib";
  return "";
}

}  // namespace qor_tesna
