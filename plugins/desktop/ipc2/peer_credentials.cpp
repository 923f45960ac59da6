/*
 * Asks the kernel through SO_PEERCRED for the peer's identity, leaving out unchanged when the call
 * fails.
 */
#include "ipc2/peer_credentials.h"

#include <sys/socket.h>

namespace vopa::ipc2 {

bool read_peer_credentials(int fd, peer_credentials& out) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  out.uid = cred.uid;
  out.pid = cred.pid;
  return true;
}

}  // namespace vopa::ipc2
