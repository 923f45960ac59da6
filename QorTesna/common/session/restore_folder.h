#pragma once

#include <cstddef>
#include <string>

#include "base/exception.h"

namespace qor_tesna {

// Where restore files live and which of them "--connect-restore" may touch.
// A restore file carries the secrets that resume a session, so the folder
// is private to the user (0700), every file in it is 0600, and a path named
// on the command line is outside input: only a plain file of this user with
// a restore-file name directly inside this folder is ever read or deleted.

// A restore file is never larger than this.
constexpr std::size_t max_restore_file_size = 1024 * 1024;

// $XDG_STATE_HOME/qortesna/restore, with ~/.local/state in place of
// XDG_STATE_HOME when it is unset, empty or not an absolute path. Throws
// vopa::exception when there is no home folder either.
std::string restore_folder();

// The restore folder, created when missing: every folder made on the way
// gets mode 0700. The folder must be a real folder (no link) of this user;
// it is given mode 0700 when it has more. Throws vopa::exception otherwise.
std::string make_restore_folder();

// folder + "/" + the session id as lower-case hexadecimal, two digits per
// byte, + ".dat".
std::string restore_file_path(const std::string& folder, const std::string& session_id);

// Whether name has the form of a restore file name: [0-9a-f]+\.dat.
bool is_restore_file_name(const std::string& name);

// A path that is not a restore file of this user: the caller leaves it
// alone. The description says why.
class restore_file_refused : public vopa::exception {
 public:
  using vopa::exception::exception;
};

// The path of the restore file that a command-line argument names: the
// canonical restore folder and the argument's last component. Throws
// restore_file_refused when that component is no restore file name or the
// argument does not lie directly inside the restore folder.
std::string checked_restore_path(const std::string& argument);

// The whole content of the restore file at path (a checked path): opened
// without following a link, it must be a regular file owned by this user of
// at most max_restore_file_size bytes, else restore_file_refused. A file
// that is missing or cannot be read throws vopa::exception.
std::string read_restore_file(const std::string& path);

}  // namespace qor_tesna
