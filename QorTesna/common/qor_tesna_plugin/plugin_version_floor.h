#pragma once

#include <string>

namespace qor_tesna {

// The oldest version of a plug-in this build accepts, per plug-in name, so
// that an older signed package can never replace a newer one. The build
// gives the floors as QOR_PLUGIN_VERSION_FLOORS, "name=version" pairs
// separated by ";"; a name without a floor takes any version.

// The floor of name, "" for none.
std::string plugin_version_floor(const std::string& name);

// Compares two versions piece by piece at each ".": pieces of digits as
// numbers, other pieces as text, a missing piece as the lowest; negative,
// zero or positive as a is older than, the same as or newer than b.
int compare_plugin_versions(const std::string& a, const std::string& b);

}  // namespace qor_tesna
