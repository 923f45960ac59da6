#include "support/relay_standin/connection_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "base/exception.h"
#include "support/relay_standin/tls_server.h"

namespace standin {
namespace {

// One read_some goes on reading until the connection has nothing more or it
// has taken most_per_read, so a fast client costs one poll per many reads.
// Reads of 32 KiB, and the buffer they fill, stay in the processor's caches:
// larger ones made the stand-in slower.
constexpr std::size_t read_chunk = 32 * 1024;
constexpr std::size_t most_per_read = 256 * 1024;

[[noreturn]] void fail(const char* what) { throw vopa::exception::function(what); }

}  // namespace

connection_io::connection_io(int fd, int stop_fd)
    : m_fd(fd),
      m_stop_fd(stop_fd),
      m_wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_buffer(read_chunk) {
  ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
  if (m_wake_fd < 0) {
    ::close(m_fd);
    throw vopa::exception::system_error("connection_io", "eventfd");
  }
}

connection_io::~connection_io() {
  m_tls.reset();
  ::close(m_wake_fd);
  ::close(m_fd);
}

void connection_io::start_tls(const tls_server& server) {
  m_tls = std::make_unique<tls_session>(server, m_fd);
  for (;;) {
    const tls_session::status state = m_tls->handshake();
    if (state == tls_session::status::ok) return;
    if (state == tls_session::status::closed) fail("tls handshake");
    const short events = state == tls_session::status::want_read ? POLLIN : POLLOUT;
    if (!wait_socket(events, false, nullptr)) fail("tls handshake");
  }
}

connection_io::wait_result connection_io::read_some(std::string& into) {
  // TLS may hold decrypted bytes that no poll would report, so it reads
  // before it waits; plain TCP waits first.
  bool ready = m_tls != nullptr;
  for (;;) {
    short events = POLLIN;
    if (ready) {
      bool ended = false;
      std::size_t got = read_once(into, events, ended);
      if (got > 0) {
        // An end found here shows again on the next call.
        for (std::size_t total = got; total < most_per_read && got > 0; total += got)
          got = read_once(into, events, ended);
        return wait_result::data;
      }
      if (ended) return wait_result::closed;
    }
    bool woken = false;
    if (!wait_socket(events, true, &woken)) return woken ? wait_result::woken : wait_result::closed;
    ready = true;
  }
}

std::size_t connection_io::read_once(std::string& into, short& events, bool& ended) {
  std::size_t got = 0;
  if (m_tls) {
    const tls_session::result read = m_tls->read(m_buffer.data(), m_buffer.size());
    ended = read.state == tls_session::status::closed;
    events = read.state == tls_session::status::want_write ? POLLOUT : POLLIN;
    if (read.state == tls_session::status::ok) got = read.bytes;
  } else {
    const ssize_t read = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
    ended = read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    events = POLLIN;
    if (read > 0) got = static_cast<std::size_t>(read);
  }
  into.append(m_buffer.data(), got);
  return got;
}

void connection_io::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    short events = POLLOUT;
    if (m_tls) {
      const tls_session::result put = m_tls->write(bytes.data(), bytes.size());
      if (put.state == tls_session::status::ok) {
        bytes.remove_prefix(put.bytes);
        continue;
      }
      if (put.state == tls_session::status::closed) fail("write_all");
      if (put.state == tls_session::status::want_read) events = POLLIN;
    } else {
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fail("write_all");
    }
    if (!wait_socket(events, false, nullptr)) fail("write_all");
  }
}

bool connection_io::pause(std::chrono::milliseconds time) {
  pollfd stop{m_stop_fd, POLLIN, 0};
  return ::poll(&stop, 1, static_cast<int>(time.count())) == 0;
}

void connection_io::wake() {
  const std::uint64_t one = 1;
  // A full counter still leaves the descriptor readable, which is all that
  // matters.
  [[maybe_unused]] const ssize_t ignored = ::write(m_wake_fd, &one, sizeof one);
}

bool connection_io::wait_socket(short events, bool wakeable, bool* woken) {
  pollfd entries[3] = {{m_fd, events, 0}, {m_stop_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(entries, wakeable ? 3 : 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[1].revents != 0) return false;
    if (wakeable && entries[2].revents != 0) {
      take_wake();
      *woken = true;
      return false;
    }
    return entries[0].revents != 0;
  }
}

void connection_io::take_wake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(m_wake_fd, &count, sizeof count);
}

}  // namespace standin
