#pragma once

#include <string>

namespace qor_tesna {

// Whether files below folder can be trusted as installed with the program:
// the folder and every folder above it are directories owned by root or by
// us and writable by neither group nor others. A folder above it may be a
// root-owned one with the sticky bit (such as /tmp), where others cannot
// remove or rename our entries. The path is resolved first, so links are
// judged by what they lead to. Returns "" when trusted, else the path that
// fails.
std::string untrusted_folder_path(const std::string& folder);

// The same rules for one file: a regular file (not a link) owned by root or
// us, writable by neither group nor others. Returns "" or the path.
std::string untrusted_file_path(const std::string& path);

}  // namespace qor_tesna
