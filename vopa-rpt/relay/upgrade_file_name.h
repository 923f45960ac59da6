#pragma once

#include <string>

namespace vopa {

// Whether a plug-in file name the server sent may be handed to the caller,
// who stores the file under it: not empty, no "/", no "..", no NUL.
bool upgrade_file_name_ok(const std::string& name);

}  // namespace vopa
