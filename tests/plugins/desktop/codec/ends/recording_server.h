#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

// A server that plays a recorded server half of a session to the first
// viewer that connects on its loopback port, and reads (and drops) what the
// viewer sends until the viewer closes. The destructor waits for that close
// (a viewer that never came is let go).
namespace ends_test {

class recording_server {
 public:
  explicit recording_server(std::string bytes) : m_bytes(std::move(bytes)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (m_listener >= 0) ::close(m_listener);
      throw std::runtime_error("recording_server: no loopback port");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { play(); });
  }

  ~recording_server() {
    ::shutdown(m_listener, SHUT_RDWR);  // wakes an accept that still waits
    m_thread.join();
    ::close(m_listener);
  }

  recording_server(const recording_server&) = delete;
  recording_server& operator=(const recording_server&) = delete;

  std::uint16_t port() const { return m_port; }

 private:
  void play() {
    const int fd = ::accept(m_listener, nullptr, nullptr);
    if (fd < 0) return;
    for (std::size_t done = 0; done < m_bytes.size();) {
      const ssize_t sent = ::send(fd, m_bytes.data() + done, m_bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) break;
      done += static_cast<std::size_t>(sent);
    }
    char drop[4096];
    while (::recv(fd, drop, sizeof drop, 0) > 0) {
    }
    ::close(fd);
  }

  std::string m_bytes;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

}  // namespace ends_test
