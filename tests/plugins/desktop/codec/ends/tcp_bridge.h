#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/exception.h"
#include "netbuf/netbuf.h"

// One of our stream ends on a loopback TCP connection to a peer program or
// library: what the end sends is written to the socket, and a reader thread
// hands what the socket brings, in arrival order, to the end's `received`
// (through `deliver`). stop() and the destructor shut the socket down and
// join the reader, so no delivery runs after them.
namespace ends_test {

class tcp_bridge {
 public:
  using deliver_fn = std::function<void(const vopa::netbuf&)>;

  // Takes over a connected socket.
  explicit tcp_bridge(int fd) : m_fd(fd) {
    if (fd < 0) throw std::runtime_error("tcp_bridge: no socket");
  }
  // Connects to a port of the loopback address.
  static int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("tcp_bridge: cannot connect to port " + std::to_string(port));
    }
    return fd;
  }

  ~tcp_bridge() {
    stop();
    ::close(m_fd);
  }

  // Shuts the socket down both ways and waits for the reader: no delivery
  // runs after it. Not on the reader's own thread.
  void stop() {
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
  }

  tcp_bridge(const tcp_bridge&) = delete;
  tcp_bridge& operator=(const tcp_bridge&) = delete;

  // Starts the reader; `ended` runs on it once the socket's input has ended.
  void start(deliver_fn deliver, std::function<void()> ended = {}) {
    m_reader = std::thread([this, deliver = std::move(deliver), ended = std::move(ended)] {
      char buffer[1 << 16];
      for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        m_received += static_cast<std::uint64_t>(n);
        deliver(vopa::netbuf::from_buffer(buffer, static_cast<int>(n)));
      }
      m_input_ended = true;
      if (ended) ended();
    });
  }

  // Writes all of `bytes`; false once the socket can no longer be written.
  bool send(const vopa::netbuf& bytes) {
    const std::lock_guard<std::mutex> lock(m_send_mutex);
    for (vopa::netbuf::iterator piece(bytes); piece.valid(); piece.next()) {
      const char* p;
      int left;
      piece.get(p, left);
      while (left > 0) {
        const ssize_t sent = ::send(m_fd, p, static_cast<std::size_t>(left), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        left -= static_cast<int>(sent);
      }
    }
    return true;
  }

  // Ends what this side writes; the peer sees the end of its input.
  void close_output() { ::shutdown(m_fd, SHUT_WR); }

  bool input_ended() const { return m_input_ended; }
  std::uint64_t bytes_received() const { return m_received; }

 private:
  int m_fd;
  std::thread m_reader;
  std::mutex m_send_mutex;
  std::atomic<bool> m_input_ended{false};
  std::atomic<std::uint64_t> m_received{0};
};

// The send and close of a stream end's transport over a bridge, which it
// keeps alive: an end's last tasks may still send after the test let go.
class bridge_output {
 public:
  explicit bridge_output(std::shared_ptr<tcp_bridge> bridge) : m_bridge(std::move(bridge)) {}
  void send(const vopa::netbuf& bytes) {
    if (!m_bridge->send(bytes)) throw vopa::exception::function("send");
  }
  void close() {
    if (!m_closed.exchange(true)) m_bridge->close_output();
  }
  bool closed() const { return m_closed; }

 private:
  std::shared_ptr<tcp_bridge> m_bridge;
  std::atomic<bool> m_closed{false};
};

}  // namespace ends_test
