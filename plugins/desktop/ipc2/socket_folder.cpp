#include "ipc2/socket_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/exception.h"
#include "base/fmt.h"
#include "files/owned_descriptor.h"
#include "ipc2/ipc2.h"

namespace vopa::ipc2 {
namespace {

constexpr mode_t private_mode = 0700;

// A folder of ours to put the socket folder in: XDG_RUNTIME_DIR is meant for
// exactly this, but it is only taken when it really is our own folder.
bool usable_runtime_folder(const char* folder) {
  if (!folder || *folder != '/') return false;
  struct stat st {};
  return ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         ::access(folder, W_OK | X_OK) == 0;
}

// Makes the folder when it is missing. The file mode mask applies to mkdir,
// so a folder just made is given its mode through a descriptor that cannot
// have followed a link.
void make_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), private_mode) != 0) {
    if (errno == EEXIST) return;
    throw vopa::exception::system_error_context("private_socket_folder", "mkdir", folder);
  }
  vopa::owned_descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fchmod(fd.get(), private_mode) != 0)
    throw vopa::exception::system_error_context("private_socket_folder", "fchmod", folder);
}

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
  return text;
}

}  // namespace

void check_private_folder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    throw vopa::exception::system_error_context("check_private_folder", "lstat", folder);
  if (!S_ISDIR(st.st_mode))
    throw vopa::exception(vopa::format("socket folder %1% is not a folder", folder));
  if (st.st_uid != ::geteuid())
    throw vopa::exception(vopa::format("socket folder %1% belongs to user %2%", folder, st.st_uid));
  if ((st.st_mode & 07777) != private_mode)
    throw vopa::exception(vopa::format("socket folder %1% has mode %2%, not 700", folder,
                                       octal(st.st_mode & 07777)));
}

std::string private_socket_folder(const std::string& fallback) {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  const std::string folder =
      usable_runtime_folder(runtime) ? std::string(runtime) + "/qortesna" : fallback;
  if (folder.empty()) throw vopa::exception("no socket folder");
  make_folder(folder);
  check_private_folder(folder);
  return folder;
}

}  // namespace vopa::ipc2
