#pragma once

#include <map>
#include <string>
#include <vector>

namespace qor_console {

// The plug-in catalogue: one string map per plug-in ("name", ...).
using plugin_catalogue = std::vector<std::map<std::string, std::string>>;

// The packaged catalogue, the file "plugins.info" of the resource folder
// "plugins": exactly one packet of a vector of string maps. Anything else,
// and a file that cannot be read, gives an empty catalogue.
plugin_catalogue decode_plugins_info(const std::string& bytes);
plugin_catalogue read_plugins_info(const std::string& path);

}  // namespace qor_console
