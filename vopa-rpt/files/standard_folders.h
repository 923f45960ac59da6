#pragma once

#include <string>

namespace vopa {

// The standard folders of the user and the process. An environment
// variable that is set but empty counts as not set.

// The home folder: HOME, else TMPDIR. Throws vopa::exception
// "_get_home_dir" when neither is set.
std::string user_dir();

// The home folder followed by "/Desktop"; throws as user_dir.
std::string desktop_dir();

// The canonical path of the running program. Throws vopa::exception
// "get_exe_path".
std::string get_exe_path();

// TMPDIR unchanged; without it "/tmp" when that is a folder. Throws
// vopa::exception "get_temp_path" otherwise.
std::string get_temp_path();

}  // namespace vopa
