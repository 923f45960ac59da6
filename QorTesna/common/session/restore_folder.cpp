/*
 * Locates and creates the private folder of restore files, builds and checks file names in it, and
 * reads a file back. For reading, checked_restore_path first turns an argument into a path by its
 * name and folder alone, and read_restore_file then opens that path and tests type, owner and
 * size. make_restore_folder and restore_file_path give the folder and the name that those checks
 * accept.
 */
#include "session/restore_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "files/paths.h"
#include "files/standard_folders.h"
#include "text/hex.h"

namespace qor_tesna {
namespace {

std::string state_home() {
  const char* given = std::getenv("XDG_STATE_HOME");
  // Relative values are invalid by the base-directory rules and ignored.
  if (given && given[0] == '/') return given;
  return vopa::user_dir() + "/.local/state";
}

// mkdir with mode 0700 for path and every missing folder above it.
void make_private_folders(const std::string& path) {
  // The search starts at 1 to skip the leading slash. "/a/b" makes "/a" first, then "/a/b" in the
  // pass where find gives npos.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = at == std::string::npos ? path : path.substr(0, at);
    // EEXIST is also reported for a file or a link, so it does not prove a folder is there;
    // make_restore_folder tests the last component itself.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      throw vopa::exception::system_error_context("make_restore_folder", "mkdir", prefix);
    }
    if (at == std::string::npos) return;
  }
}

restore_file_refused refused(const std::string& path, const std::string& why) {
  return restore_file_refused(path + ": " + why);
}

// Closes the file on every way out of read_restore_file, the throws included. Copying is deleted
// because two owners would close the same number twice.
class descriptor {
 public:
  explicit descriptor(int fd) : m_fd(fd) {}
  ~descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::string restore_folder() { return state_home() + "/qortesna/restore"; }

std::string make_restore_folder() {
  const std::string folder = restore_folder();
  make_private_folders(folder);
  struct stat st {};
  // lstat reports a link as a link, so one standing in for the folder fails the S_ISDIR test
  // instead of being followed.
  if (::lstat(folder.c_str(), &st) != 0)
    throw vopa::exception::system_error_context("make_restore_folder", "lstat", folder);
  if (!S_ISDIR(st.st_mode)) throw vopa::exception(folder + ": not a folder");
  if (st.st_uid != ::geteuid()) throw vopa::exception(folder + ": owned by another user");
  // The mask includes the set-id and sticky bits: 02700 is reset to 0700 too.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    throw vopa::exception::system_error_context("make_restore_folder", "chmod", folder);
  return folder;
}

std::string restore_file_path(const std::string& folder, const std::string& session_id) {
  // In hexadecimal no byte of the id can act as a path separator: "a/" becomes "612f.dat".
  return folder + "/" + riro::hexcode(session_id) + ".dat";
}

bool is_restore_file_name(const std::string& name) {
  constexpr std::size_t suffix = 4;  // ".dat"
  // A bare ".dat" is turned down here, so at least one digit is left for the loop.
  if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, ".dat") != 0) return false;
  for (std::size_t i = 0; i + suffix < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string checked_restore_path(const std::string& argument) {
  const std::string name = vopa::basename(argument);
  if (!is_restore_file_name(name)) throw refused(argument, "not a restore file name");
  // The folder is resolved, the file itself is not: a link there stays a
  // link and is refused when it is opened.
  const std::string folder = vopa::expand_filename(restore_folder());
  // Both sides are expanded before they are compared, so another spelling of the same folder is
  // accepted.
  if (vopa::expand_filename(vopa::dirname(argument)) != folder) throw refused(argument, "not in the restore folder " + folder);
  return folder + "/" + name;
}

std::string read_restore_file(const std::string& path) {
  // O_NONBLOCK: a FIFO put there must not hang the start-up; it is refused
  // below as not a regular file.
  descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) throw refused(path, "a symbolic link");
    throw vopa::exception::system_error_context("read_restore_file", "open", path);
  }
  struct stat st {};
  // Asks about the open descriptor, not the path: replacing the file after the open cannot change
  // what was checked.
  if (::fstat(fd.get(), &st) != 0) throw vopa::exception::system_error_context("read_restore_file", "fstat", path);
  if (!S_ISREG(st.st_mode)) throw refused(path, "not a regular file");
  if (st.st_uid != ::geteuid()) throw refused(path, "owned by another user");
  if (st.st_size > static_cast<off_t>(max_restore_file_size)) throw refused(path, "larger than 1 MiB");

  std::string content;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), block, sizeof(block));
    // A signal interrupted the call before it read anything, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw vopa::exception::system_error_context("read_restore_file", "read", path);
    if (got == 0) return content;
    content.append(block, static_cast<std::size_t>(got));
    // The file may have grown since fstat.
    if (content.size() > max_restore_file_size) throw refused(path, "larger than 1 MiB");
  }
}

}  // namespace qor_tesna
