#pragma once

#include <string>

#include "ipc2/ipc2_base.h"
#include "netbuf/netbuf.h"
#include "runtime/rec_mutex.h"

namespace vopa::ipc2 {

// The connecting endpoint: writes frames to a connected socket. Sending and
// closing are serialised, so one frame is written whole before another
// sender's starts. Made by vopa::ipc2::connect.
class ipc2_socket_link : public ipc2_base {
 public:
  // Takes over the connected descriptor fd; path is the socket file it
  // connected to.
  ipc2_socket_link(std::string path, int fd);
  ~ipc2_socket_link() override;

  // Writes one frame; true when every byte went out. Refuses (false, nothing
  // written) a closed link and a payload of 0 or more than max_frame bytes.
  // May block while the peer does not read.
  bool send(const vopa::netbuf& payload, bool log_on_failure);
  // Ends the sending direction and closes the descriptor, once.
  void close();

 private:
  bool write_frame(const vopa::netbuf& frame);

  int m_fd;
  vopa::rec_mutex m_mutex;
};

}  // namespace vopa::ipc2
