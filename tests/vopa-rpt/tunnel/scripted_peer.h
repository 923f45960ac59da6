#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_test_support.h"

// A loopback server that plays a script on each connection it accepts (a
// proxy or server as a tunnel sees it), and the reads and writes its
// scripts use.
namespace scripted_peer {

// Reads up to the empty line that ends an HTTP head; "" when the peer closed
// or nothing came within timeout_ms.
inline std::string read_head(int fd, int timeout_ms = 5000) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return "";
    char c;
    if (recv(fd, &c, 1, 0) != 1) return "";
    head += c;
  }
  return head;
}

// Reads exactly n bytes; fewer when the peer closed or went quiet.
inline std::string read_bytes(int fd, std::size_t n, int timeout_ms = 5000) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) break;
    ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), n - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

inline void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Waits until the peer closes (or timeout_ms pass); true when it closed.
inline bool wait_closed(int fd, int timeout_ms = 5000) {
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    if (recv(fd, &c, 1, 0) <= 0) return true;
  }
}

// Accepts connections on a loopback port and runs script(fd, index) for the
// index-th one on its own thread; the descriptor is closed after the script.
class server {
 public:
  using script = std::function<void(int fd, int index)>;

  explicit server(script play) : m_play(std::move(play)), m_socket(AF_INET, socket_test::loopback_socket::listening) {
    m_thread = std::thread([this] { accept_loop(); });
  }

  ~server() {
    m_stop = true;
    shutdown(m_socket.fd(), SHUT_RDWR);
    m_thread.join();
    for (std::thread& t : m_scripts) t.join();
  }

  int port() const { return m_socket.port(); }
  int accepted() const { return m_accepted; }

 private:
  void accept_loop() {
    while (!m_stop) {
      pollfd p{m_socket.fd(), POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      int fd = accept4(m_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int index = m_accepted++;
      m_scripts.emplace_back([this, fd, index] {
        m_play(fd, index);
        close(fd);
      });
    }
  }

  script m_play;
  socket_test::loopback_socket m_socket;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
  std::vector<std::thread> m_scripts;
};

}  // namespace scripted_peer
