#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qor_test {

// "openssl s_server" on a loopback port of its own, stopped when it goes
// away. s_server cannot listen on port 0, so it gets a port the system has
// just handed out; another program may take that port in between, so a
// server that ends without reporting ACCEPT is started again on a fresh
// port, a few times.
class openssl_s_server {
 public:
  // options: the s_server arguments after "-accept 127.0.0.1:<port>".
  explicit openssl_s_server(const std::vector<std::string>& options,
                            piped_child::errors error_stream = piped_child::errors::shown) {
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
      m_port = free_port();
      if (m_port < 0) continue;
      std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept",
                                       "127.0.0.1:" + std::to_string(m_port)};
      argv.insert(argv.end(), options.begin(), options.end());
      m_child = std::make_unique<piped_child>(argv, error_stream);
      m_ready = m_child->wait_for_line("ACCEPT", std::chrono::seconds(20));
    }
  }

  bool ready() const { return m_ready; }
  int port() const { return m_port; }

 private:
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    ::close(fd);
    return port;
  }

  int m_port = -1;
  std::unique_ptr<piped_child> m_child;
  bool m_ready = false;
};

}  // namespace qor_test
