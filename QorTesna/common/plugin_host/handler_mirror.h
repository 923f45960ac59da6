#pragma once

#include <string>

namespace qor_tesna::plugin_v4 {

// Where the tree shows a registration of the full key: below "callbacks",
// the full key with each "." as "_" and a "*" after a wildcard, so that one
// member of "callbacks" names one registration.
std::string handler_mirror_path(const std::string& full, bool wildcard);

// Writes the full key at its mirror path, or erases that path.
void handler_mirror_write(const std::string& full, bool wildcard);
void handler_mirror_erase(const std::string& full, bool wildcard);

}  // namespace qor_tesna::plugin_v4
