#pragma once

#include <map>
#include <string>

#include "qor_tesna_plugin/plugin_package.h"

namespace qor_tesna {

// The installer's index "plugins.map": for every unpacked package its full
// name and header, with "path", the folder it was unpacked into.
using plugins_index = std::map<std::string, plugin_values>;

// The index in its packet form: per entry in ascending full-name order the
// full name and then the header (pairs in key order, then their count), and
// last the number of entries.
std::string encode_plugins_index(const plugins_index& index);

// The index read back; throws vopa::exception for bytes that are not one.
plugins_index decode_plugins_index(std::string bytes);

}  // namespace qor_tesna
