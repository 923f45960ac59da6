#include "ipc2/pipe_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/exception.h"
#include "base/fmt.h"
#include "files/file_operations.h"
#include "ipc2/frame_reader.h"
#include "ipc2/peer_credentials.h"
#include "log/errlog.h"
#include "net/fd_utils.h"
#include "runtime/time_base.h"

namespace vopa::ipc2 {
namespace {

// Bytes taken from the socket per read: a whole 64 KiB stream message at
// once, so the stream costs few system calls.
constexpr std::size_t read_size = 64 * 1024;
// How often a peer waiting for expect_peer looks at the relative clock.
constexpr long long peer_wait_slice_ms = 20;
// The pause after an accept that failed for want of descriptors or memory:
// the connection stays pending, and trying again at once would spin.
constexpr int accept_retry_ms = 100;

bool out_of_resources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void close_descriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One accepted connection: its descriptor and the receiver, owned by the job
// that runs its read loop.
class connection {
 public:
  connection(int fd, vopa::refc_obj<receiver> r) : m_fd(fd), m_receiver(std::move(r)) {}
  ~connection() { ::close(m_fd); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Reads frames until the peer closes, a read fails or a frame is bad,
  // handing each payload to the receiver, then reports the end once.
  void run() {
    vopa::errlog log("socket accept loop");
    frame_reader reader;
    vopa::netbuf payload;
    const std::unique_ptr<char[]> buffer(new char[read_size]);
    for (;;) {
      const ssize_t got = ::read(m_fd, buffer.get(), read_size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        log.log(0, "pipe broken");
        break;
      }
      bool bad_frame = false;
      try {
        reader.feed(buffer.get(), static_cast<std::size_t>(got));
      } catch (const vopa::exception& e) {
        log.log(0, e.description());
        bad_frame = true;
      }
      while (reader.take(payload)) deliver(payload);
      if (bad_frame) break;
    }
    try {
      m_receiver.safe_call()->broken();
    } catch (...) {
    }
  }

 private:
  void deliver(const vopa::netbuf& payload) {
    try {
      m_receiver.safe_call()->message(payload);
    } catch (...) {
    }
  }

  int m_fd;
  vopa::refc_obj<receiver> m_receiver;
};

}  // namespace

ipc2_pipe_server::ipc2_pipe_server(std::string path, int listen_fd, vopa::refc_obj<receiver> r)
    : ipc2_base(std::move(path)),
      vopa::thread(true, "", 0),
      m_listen_fd(listen_fd),
      m_receiver(std::move(r)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw vopa::exception::system_error("ipc2_pipe_server", "pipe");
  m_wake_read = ends[0];
  m_wake_write = ends[1];
  struct stat st {};
  if (::lstat(this->path().c_str(), &st) == 0) {
    m_file_device = st.st_dev;
    m_file_inode = st.st_ino;
  }
}

ipc2_pipe_server::~ipc2_pipe_server() {
  // Only a server that never ran still holds its descriptors here.
  close_descriptor(m_wake_read);
  close_descriptor(m_wake_write);
  close_descriptor(m_listen_fd);
}

void ipc2_pipe_server::expect_peer(pid_t pid) {
  {
    std::lock_guard<std::mutex> hold(m_peer_mutex);
    m_expected_pid = pid;
  }
  m_peer_changed.notify_all();
}

void ipc2_pipe_server::stop() {
  {
    std::lock_guard<std::mutex> hold(m_peer_mutex);
    m_stopping = true;
  }
  m_peer_changed.notify_all();
  // The thread may delete this object as soon as the byte is in.
  const int wake = m_wake_write;
  const char byte = 'X';
  while (::write(wake, &byte, 1) < 0 && errno == EINTR) {
  }
}

void ipc2_pipe_server::run() {
  try {
    vopa::fd_utils::set_nonblocking(m_listen_fd, true);
  } catch (const vopa::exception& e) {
    vopa::errlog("ipc2").log(0, e.description());
  }
  for (;;) {
    pollfd waits[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_read, POLLIN, 0}};
    if (::poll(waits, 2, -1) <= 0) continue;
    if (waits[1].revents != 0) {
      char byte;
      (void)::read(m_wake_read, &byte, 1);
      shut_down();
      return;
    }
    // Without SOCK_NONBLOCK the accepted socket blocks, as its read loop wants.
    const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (out_of_resources(errno)) ::poll(&waits[1], 1, accept_retry_ms);  // a stop still ends it
      continue;
    }
    if (!peer_allowed(fd)) {
      ::close(fd);
      continue;
    }
    serve(fd);
  }
}

bool ipc2_pipe_server::peer_allowed(int fd) {
  vopa::errlog log("ipc2");
  peer_credentials peer;
  if (!read_peer_credentials(fd, peer)) {
    log.log(0, vopa::format("cannot tell the peer on %1%: %2%", path(), vopa::system_error_string()));
    return false;
  }
  if (peer.uid != ::geteuid()) {
    log.log(0, vopa::format("refused a peer of user %1% on %2%", peer.uid, path()));
    return false;
  }
  const pid_t expected = wait_for_expected_peer();
  if (peer.pid != expected) {
    log.log(0, expected == 0 ? vopa::format("refused process %1% on %2%: no peer expected",
                                            peer.pid, path())
                             : vopa::format("refused process %1% on %2%: expecting %3%",
                                            peer.pid, path(), expected));
    return false;
  }
  return true;
}

pid_t ipc2_pipe_server::wait_for_expected_peer() {
  std::unique_lock<std::mutex> hold(m_peer_mutex);
  const long long deadline = vopa::relative_time() + peer_wait_ms;
  while (m_expected_pid == 0 && !m_stopping) {
    const long long left = deadline - vopa::relative_time();
    if (left <= 0) break;
    m_peer_changed.wait_for(hold, std::chrono::milliseconds(std::min(left, peer_wait_slice_ms)));
  }
  return m_stopping ? 0 : m_expected_pid;
}

void ipc2_pipe_server::serve(int fd) {
  vopa::executor where{};
  try {
    where = m_receiver->executor();
  } catch (...) {
  }
  if (where.empty()) {
    vopa::errlog("ipc2").log(0, vopa::format("no executor for a connection on %1%", path()));
    ::close(fd);
    return;
  }
  const vopa::runnable job = vopa::runnable_f(std::make_unique<connection>(fd, m_receiver));
  try {
    where.execute(job);
  } catch (...) {
    // Not taken: the job is still ours to clean up.
    vopa::errlog("ipc2").log(0, vopa::format("no executor for a connection on %1%", path()));
    job.del(job.data);
  }
}

void ipc2_pipe_server::shut_down() {
  close_descriptor(m_wake_read);
  close_descriptor(m_wake_write);
  close_descriptor(m_listen_fd);
  remove_socket_file();
}

void ipc2_pipe_server::remove_socket_file() {
  struct stat st {};
  if (::lstat(path().c_str(), &st) != 0 || st.st_dev != m_file_device ||
      st.st_ino != m_file_inode)
    return;
  try {
    vopa::delete_file(path());
  } catch (...) {
  }
}

}  // namespace vopa::ipc2
