#include "ipc/ipc_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/exception.h"
#include "base/fmt.h"
#include "files/standard_folders.h"
#include "net/fd_utils.h"
#include "net/socket_registry.h"

namespace ipc_priv {
namespace {

constexpr const char* default_socket_folder = "/tmp";
constexpr int listen_backlog = 20;

std::mutex& folder_mutex() {
  static std::mutex m;
  return m;
}

std::string& folder_override() {
  static std::string folder;
  return folder;
}

// The address of a path-named Unix socket. The whole path must fit the
// address's path field: the system would read a cut or NUL-split path as
// another file, which could be another endpoint's socket.
struct unix_address {
  sockaddr_un address{};
  socklen_t length = 0;

  explicit unix_address(const std::string& path) {
    if (path.find('\0') != std::string::npos)
      throw vopa::exception(vopa::format("IPC socket path contains a NUL byte: %1%", path));
    if (path.size() > sizeof address.sun_path)
      throw vopa::exception(vopa::format("IPC socket path of %1% bytes is longer than %2%: %3%",
                                         path.size(), sizeof address.sun_path, path));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

bool set_blocking(int fd) {
  try {
    vopa::fd_utils::set_nonblocking(fd, false);
    return true;
  } catch (const vopa::exception&) {
    return false;
  }
}

// The socket file takes the socket's own permissions, less the file mode
// mask, when it is bound; the chmod afterwards undoes the mask.
bool serve(int fd, const std::string& path, const unix_address& address, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return false;
  // A stale socket file left by an earlier server would make bind fail.
  ::unlink(path.c_str());
  return ::bind(fd, address.get(), address.length) == 0 && ::listen(fd, listen_backlog) == 0 &&
         ::chmod(path.c_str(), mode) == 0;
}

}  // namespace

std::string socket_folder() {
  std::lock_guard<std::mutex> hold(folder_mutex());
  return folder_override().empty() ? default_socket_folder : folder_override();
}

void set_socket_folder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(folder_mutex());
  folder_override() = folder;
}

std::string socket_path_in(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".ipc";
}

std::string socket_path(const std::string& name, bool in_home) {
  return socket_path_in(in_home ? vopa::user_dir() : socket_folder(), name);
}

bool init_ipc_socket(std::string& path, const std::string& name, bool server, int& fd,
                     bool group_only, bool in_home) {
  return init_ipc_socket(path, in_home ? vopa::user_dir() : socket_folder(), name, server, fd,
                         group_only ? 0660 : 0666);
}

bool init_ipc_socket(std::string& path, const std::string& folder, const std::string& name,
                     bool server, int& fd, mode_t mode) {
  path = socket_path_in(folder, name);
  const unix_address address(path);

  const int made = vopa::make_socket(AF_UNIX, SOCK_STREAM, 0);
  if (made < 0) return false;
  fd = made;
  // The registry hands out non-blocking sockets; both sides wait in place.
  if (!set_blocking(fd)) return false;
  if (server) return serve(fd, path, address, mode);
  return ::connect(fd, address.get(), address.length) == 0;
}

}  // namespace ipc_priv
