#include "ipc2/socket_link.h"

#include <errno.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

#include "base/exception.h"
#include "base/fmt.h"
#include "ipc2/ipc2.h"
#include "log/errlog.h"

namespace vopa::ipc2 {
namespace {

// Pieces handed to one sendmsg; a frame of more pieces goes out in turns.
constexpr std::size_t pieces_per_call = 64;

// Writes the pieces whole, continuing after partial writes. MSG_NOSIGNAL: a
// peer that went away gives EPIPE, never SIGPIPE, whatever the process does
// with that signal.
bool write_pieces(int fd, iovec* pieces, std::size_t count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    while (count > 0 && static_cast<std::size_t>(written) >= pieces->iov_len) {
      written -= static_cast<ssize_t>(pieces->iov_len);
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
      pieces->iov_len -= static_cast<std::size_t>(written);
    }
  }
  return true;
}

}  // namespace

ipc2_socket_link::ipc2_socket_link(std::string path, int fd)
    : ipc2_base(std::move(path)), m_fd(fd) {}

ipc2_socket_link::~ipc2_socket_link() { close(); }

bool ipc2_socket_link::send(const vopa::netbuf& payload, bool log_on_failure) {
  bool sent = false;
  const int size = payload.size();
  if (size < 1 || static_cast<std::size_t>(size) > max_frame) {
    errno = EMSGSIZE;
  } else {
    // The payload's pieces are shared, not copied; the length goes in front.
    vopa::netbuf frame(payload);
    const std::int64_t length = size;
    frame.prepend(reinterpret_cast<const char*>(&length), sizeof length);
    sent = write_frame(frame);
  }
  if (!sent && log_on_failure)
    vopa::errlog("ipc_link").log(0, vopa::format("failed to send command: %1%",
                                                 vopa::system_error_string()));
  return sent;
}

bool ipc2_socket_link::write_frame(const vopa::netbuf& frame) {
  vopa::rec_lock hold(m_mutex);
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  iovec pieces[pieces_per_call];
  std::size_t count = 0;
  for (vopa::netbuf::iterator it(frame); it.valid(); it.next()) {
    const char* data = nullptr;
    int length = 0;
    it.get(data, length);
    if (length <= 0) continue;
    pieces[count++] = iovec{const_cast<char*>(data), static_cast<std::size_t>(length)};
    if (count == pieces_per_call) {
      if (!write_pieces(m_fd, pieces, count)) return false;
      count = 0;
    }
  }
  return write_pieces(m_fd, pieces, count);
}

void ipc2_socket_link::close() {
  vopa::rec_lock hold(m_mutex);
  if (m_fd < 0) return;
  ::shutdown(m_fd, SHUT_WR);
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace vopa::ipc2
