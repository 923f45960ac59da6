#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace qor_test {

// A TCP socket listening on a free loopback port, closed with the object;
// for tests that let a library connect to them as its server.
class loopback_listener {
 public:
  loopback_listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 1) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (m_fd >= 0) ::close(m_fd);
      throw std::runtime_error("loopback listener failed");
    }
    m_port = ntohs(address.sin_port);
  }
  ~loopback_listener() { ::close(m_fd); }
  loopback_listener(const loopback_listener&) = delete;
  loopback_listener& operator=(const loopback_listener&) = delete;

  std::uint16_t port() const { return m_port; }
  // The next connection's socket, or -1.
  int accept() const { return ::accept(m_fd, nullptr, nullptr); }
  // A new socket connected to the listener.
  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("loopback connect failed");
    }
    return fd;
  }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

}  // namespace qor_test
