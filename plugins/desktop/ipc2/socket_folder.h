#pragma once

#include <string>

namespace vopa::ipc2 {

// Throws vopa::exception unless folder is a real folder (not a link), owned
// by this process's effective user, with mode exactly 0700: nobody else may
// put a file into it or replace one there.
void check_private_folder(const std::string& folder);

}  // namespace vopa::ipc2
