#include "ipc/ipc.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "ipc/ipc_socket.h"

namespace vopa {
namespace {

// One send that must take all of data. MSG_NOSIGNAL: a helper that has gone
// away gives EPIPE instead of SIGPIPE, also in a module that leaves the
// signal's disposition to its host.
bool send_whole(int fd, const void* data, std::size_t size) {
  const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
  return sent >= 0 && static_cast<std::size_t>(sent) == size;
}

}  // namespace

bool ipc::sendCommandEx(const std::string& name, const std::string& message, flags_t flags,
                        std::string*) {
  int fd = -1;
  bool ok = false;
  std::string failure;  // taken where the first step failed, before anything can change errno
  try {
    std::string path;
    ok = ipc_priv::init_ipc_socket(path, name, false, fd, false, (flags & in_home_folder) != 0);
    if (ok) {
      const std::uint64_t length = message.size();
      ok = send_whole(fd, &length, sizeof length) && send_whole(fd, message.data(), message.size());
    }
    if (!ok) failure = system_error_string();
  } catch (const exception& e) {
    ok = false;
    failure = e.description();
  }
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    failure = system_error_string();
  }
  if (!ok) errlog("sendCommandEx").log(0, format("%1%", failure));
  return ok;
}

bool ipc::sendCommand(const std::string& name, const std::string& message, std::string* reply) {
  return sendCommandEx(name, message, 0, reply);
}

}  // namespace vopa
