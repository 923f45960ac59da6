#pragma once

#include <map>
#include <string>

namespace vopa {

// The process environment, name to value.
std::map<std::string, std::string> get_environment();

// Entries of the form "NAME=value" (a null-terminated list, as environ) as
// a map: the value is everything after the first '=', empty when there is
// none; of entries with the same name the first counts, as for getenv.
std::map<std::string, std::string> environment_map(const char* const* entries);

}  // namespace vopa
