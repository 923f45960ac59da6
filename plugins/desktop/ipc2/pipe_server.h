#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "ipc2/ipc2_base.h"
#include "ipc2/receiver.h"
#include "runtime/refc_obj.h"
#include "runtime/thread.h"

namespace vopa::ipc2 {

// The listening endpoint: one thread that accepts connections, checks each
// peer and runs its read loop on the receiver's executor. Created with new
// by vopa::ipc2::create_server; stop() makes the thread remove the socket
// file and delete the object.
class ipc2_pipe_server : public ipc2_base, public vopa::thread {
 public:
  // How long a peer that connected before expect_peer waits for it, on the
  // relative clock.
  static constexpr long long peer_wait_ms = 2000;

  // Takes over the listening descriptor of the socket file at path, which it
  // has just bound. Throws vopa::exception when the wake-up pipe cannot be
  // made (the descriptor is then still the caller's).
  ipc2_pipe_server(std::string path, int listen_fd, vopa::refc_obj<receiver> r);
  ~ipc2_pipe_server() override;

  // Serves from now on only the peer with this process id.
  void expect_peer(pid_t pid);
  // Wakes the thread to end; the object must not be touched afterwards.
  void stop();

  void run() override;

 private:
  // Whether the peer of a just-accepted connection may be served.
  bool peer_allowed(int fd);
  // Waits until expect_peer named a process or stop was asked; the named
  // process id, or 0 when the wait ran out or the server is stopping.
  pid_t wait_for_expected_peer();
  void serve(int fd);
  void shut_down();
  // Removes the socket file unless another server has bound the path since.
  void remove_socket_file();

  int m_listen_fd;
  dev_t m_file_device = 0;  // the socket file as bound
  ino_t m_file_inode = 0;
  int m_wake_read = -1;
  int m_wake_write = -1;
  vopa::refc_obj<receiver> m_receiver;

  std::mutex m_peer_mutex;
  std::condition_variable m_peer_changed;
  pid_t m_expected_pid = 0;
  bool m_stopping = false;
};

}  // namespace vopa::ipc2
