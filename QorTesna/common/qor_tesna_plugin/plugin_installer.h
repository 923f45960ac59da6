#pragma once

#include <string>

#include "signed/trusted_keys.h"

namespace qor_tesna {

// The installer step: unpacks every "*.plugin" package of source that is
// signed with a trusted key into destination (source when empty), each into
// its pack's folder, copies the package beside them when the folders differ
// and records each in destination's "plugins.map", keeping the entries of
// earlier runs and replacing those of the same full name. Never fails as a
// whole: a package that cannot be used is logged and left out.
void install_plugin_packages(std::string source, std::string destination,
                             const vopa::trusted_keys& keys);

}  // namespace qor_tesna
