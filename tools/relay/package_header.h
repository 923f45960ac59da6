#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// The key=value header of a plug-in package, read by the relay's own small
// reader for its plug-in catalogue: the text up to the first NUL byte, in
// lines ending at LF, CR or CR LF. Empty lines are skipped; every other line
// holds a key, "=" and a value, both trimmed of blanks, tabs, CR and LF at
// their ends, the key not empty; a later line of the same key wins. The
// bytes after the NUL are the package's payload and are not looked at.
// None when there is no NUL, or a line has no "=" or an empty key.
std::optional<std::map<std::string, std::string>> read_package_header(std::string_view package);

}  // namespace standin
