#pragma once

#include <sys/types.h>

namespace vopa::ipc2 {

// The other end of a connected Unix socket as the system recorded it when
// the connection was made (the connecting process, or the process that
// listened): its effective user and its process id.
struct peer_credentials {
  uid_t uid = 0;
  pid_t pid = 0;
};

// False (errno set) when the system cannot tell.
bool read_peer_credentials(int fd, peer_credentials& out);

}  // namespace vopa::ipc2
