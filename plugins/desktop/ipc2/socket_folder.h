#pragma once

#include <string>

namespace vopa::ipc2 {

// Throws vopa::exception unless folder is a real folder (not a link), owned
// by this process's effective user, with mode exactly 0700.
void check_private_folder(const std::string& folder);

// The socket file of endpoint name in folder: folder + "/" + name + ".ipc".
std::string socket_file(const std::string& folder, const std::string& name);

}  // namespace vopa::ipc2
