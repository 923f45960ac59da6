#include "tools/relay/connection_io.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "base/exception.h"
#include "tools/relay/tls_server.h"

namespace standin {
namespace {

// One read_some goes on reading until the connection has nothing more or it
// has taken most_per_read, so a fast client costs one poll per many reads.
// Reads of 32 KiB, and the buffer they fill, stay in the processor's caches:
// larger ones made the relay slower.
constexpr std::size_t read_chunk = 32 * 1024;
constexpr std::size_t most_per_read = 256 * 1024;

[[noreturn]] void fail(const char* what) { throw vopa::exception::function(what); }

short events_for(byte_layer::status state) {
  return state == byte_layer::status::want_write ? POLLOUT : POLLIN;
}

void signal(int fd) {
  const std::uint64_t one = 1;
  // A full counter still leaves the descriptor readable, which is all that
  // matters.
  [[maybe_unused]] const ssize_t ignored = ::write(fd, &one, sizeof one);
}

}  // namespace

connection_io::connection_io(int fd, int stop_fd)
    : m_fd(fd),
      m_stop_fd(stop_fd),
      m_wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_drop_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_buffer(read_chunk) {
  ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
  // Sessions are interactive, and a TLS record's tail must not wait for the
  // client's delayed acknowledgement of the record before it. A descriptor
  // that is not TCP refuses the option, which changes nothing for it.
  const int on = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (m_wake_fd < 0 || m_drop_fd < 0) {
    for (const int each : {m_wake_fd, m_drop_fd, m_fd})
      if (each >= 0) ::close(each);
    throw vopa::exception::system_error("connection_io", "eventfd");
  }
  m_layers.push_back(std::make_unique<socket_layer>(m_fd));
}

connection_io::~connection_io() {
  // TLS sessions first, top down: each one uses the layer below it.
  while (!m_layers.empty()) m_layers.pop_back();
  ::close(m_drop_fd);
  ::close(m_wake_fd);
  ::close(m_fd);
}

void connection_io::start_tls(const tls_server& server, std::string already_read) {
  auto session = std::make_unique<tls_session>(server, top(), std::move(already_read));
  for (;;) {
    const byte_layer::status state = session->handshake();
    if (state == byte_layer::status::ok) break;
    if (state == byte_layer::status::closed) fail("tls handshake");
    if (!wait_socket(events_for(state), false, nullptr)) fail("tls handshake");
  }
  m_layers.push_back(std::move(session));
}

connection_io::wait_result connection_io::read_some(std::string& into) {
  // TLS may hold decrypted bytes that no poll would report, so it reads
  // before it waits; plain TCP waits first.
  bool ready = tls_layers() > 0;
  for (;;) {
    if (m_read_holds != 0) return wait_held();
    short events = POLLIN;
    if (ready) {
      bool ended = false;
      std::size_t got = read_once(into, events, ended);
      if (got > 0) {
        // An end found here shows again on the next call.
        for (std::size_t total = got; total < most_per_read && got > 0 && m_read_holds == 0;
             total += got)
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
  if (m_dropped) {
    ended = true;
    return 0;
  }
  const byte_layer::result read = top().read(m_buffer.data(), m_buffer.size());
  ended = read.state == byte_layer::status::closed;
  events = events_for(read.state);
  const std::size_t got = read.state == byte_layer::status::ok ? read.bytes : 0;
  into.append(m_buffer.data(), got);
  m_bytes_read += got;
  return got;
}

connection_io::wait_result connection_io::wait_held() {
  pollfd entries[3] = {{m_stop_fd, POLLIN, 0}, {m_drop_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(entries, 3, poll_timeout());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) m_deadline_passed = true;
    if (ready <= 0 || entries[0].revents != 0 || entries[1].revents != 0)
      return wait_result::closed;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(m_wake_fd, &count, sizeof count);
    return wait_result::woken;
  }
}

void connection_io::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (m_dropped) fail("write_all");
    const byte_layer::result put = top().write(bytes.data(), bytes.size());
    if (put.state == byte_layer::status::ok) {
      bytes.remove_prefix(put.bytes);
      continue;
    }
    if (put.state == byte_layer::status::closed) fail("write_all");
    if (!wait_socket(events_for(put.state), false, nullptr)) fail("write_all");
  }
}

bool connection_io::pause(std::chrono::milliseconds time) {
  pollfd entries[2] = {{m_stop_fd, POLLIN, 0}, {m_drop_fd, POLLIN, 0}};
  return ::poll(entries, 2, static_cast<int>(time.count())) == 0;
}

void connection_io::wake() { signal(m_wake_fd); }

void connection_io::drop() {
  m_dropped = true;
  signal(m_drop_fd);
}

void connection_io::hold_reads(unsigned reason, bool on) {
  if (on)
    m_read_holds |= reason;
  else
    m_read_holds &= ~reason;
  wake();
}

int connection_io::poll_timeout() {
  if (!m_deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool connection_io::wait_socket(short events, bool wakeable, bool* woken) {
  pollfd entries[4] = {
      {m_fd, events, 0}, {m_stop_fd, POLLIN, 0}, {m_drop_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(entries, wakeable ? 4 : 3, poll_timeout());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      m_deadline_passed = true;
      return false;
    }
    if (ready < 0 || entries[1].revents != 0 || entries[2].revents != 0) return false;
    // A ready socket goes first and the wake-up stays pending for the next
    // wait: under a steady flow of bytes for the client, preferring the
    // wake-up would never read the client again.
    if (entries[0].revents != 0) return true;
    if (wakeable && entries[3].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(m_wake_fd, &count, sizeof count);
      *woken = true;
      return false;
    }
    return entries[0].revents != 0;
  }
}

}  // namespace standin
