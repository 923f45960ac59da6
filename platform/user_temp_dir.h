#pragma once

#include <string>

namespace platform {

// The per-user private base folder for logs and per-instance folders.
//
// TMPDIR when it is set and not empty (macOS gives each user a private one),
// else XDG_RUNTIME_DIR when it is set and not empty, else
// "/tmp/qortesna-<uid>", created by private_user_dir() because /tmp is shared
// by every user. Returns "" and sets errno when the chosen folder is not an
// existing directory, or when the fallback is not private to us.
std::string user_temp_dir();

// path itself when it is a private directory of ours: created with mode 0700
// when missing, then required to be a directory and not a symbolic link,
// owned by our user id and neither group- nor world-writable. Otherwise ""
// with errno set (ELOOP for a symbolic link, ENOTDIR for something else than
// a directory, EACCES for a foreign owner or a writable mode, or the error of
// mkdir or lstat).
std::string private_user_dir(const std::string& path);

}  // namespace platform
