#pragma once

#include <string_view>

namespace vopa {

// Names taken from a package, checked before any of them becomes a path, so
// that nothing is written outside the folder a package is unpacked into.
// A component is valid when it is not empty, not "." or "..", and holds no
// "/" and no NUL byte.

// The package's root folder name: exactly one valid component.
bool valid_root_name(std::string_view name);

// A file's path inside the root folder: valid components joined by single
// "/" (so no leading or trailing "/" and no "//").
bool valid_entry_name(std::string_view name);

}  // namespace vopa
