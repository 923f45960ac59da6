#pragma once

#include <string>

namespace vopa {

// The canonical path of the file this copy of the runtime is linked into:
// the plug-in library that holds it, or the program itself when it is linked
// into the program. Found from an address inside this code (dladdr). Throws
// the function exception "get_this_dll_path" when the loader cannot say.
std::string get_this_dll_path();

}  // namespace vopa
