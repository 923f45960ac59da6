#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qor_tesna {

// Names that become parts of paths (plug-in name, version, platform, the
// library name) are 1 to 64 of [A-Za-z0-9_.+-] and neither "." nor "..",
// so no server list or package can point the loader at a file that was
// never a plug-in.
bool plugin_name_valid(std::string_view name);

// The first of "name", "version", "platform" (all required) and "lib"
// (optional: absent or empty is fine) whose value is not a valid name, or
// "" when all are.
std::string invalid_plugin_name_key(const std::map<std::string, std::string>& values);

}  // namespace qor_tesna
