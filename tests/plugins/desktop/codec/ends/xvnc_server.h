#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/child_process.h"
#include "support/wait_until.h"

// TigerVNC's Xvnc as an independent RFB server: an X server of its own on a
// free display number whose screen is served on a free loopback port without
// security. A display or port that another program takes between the choice
// and Xvnc's start makes Xvnc exit at once; the start then tries the next
// display and a new port. The destructor stops the server.
namespace ends_test {

class xvnc_server {
 public:
  xvnc_server(int width, int height) {
    const int first = 40 + static_cast<int>(::getpid() % 400);
    std::string failures;
    for (int attempt = 0, display = first; attempt < 8; ++attempt, ++display) {
      while (display_taken(display)) ++display;
      if (start(display, width, height)) return;
      failures += "display :" + std::to_string(display) + ": " + m_log_tail + "\n";
      m_server.reset();
      ::unlink(m_log.c_str());
    }
    throw std::runtime_error("Xvnc did not start:\n" + failures);
  }

  ~xvnc_server() {
    if (m_server) m_server->stop(std::chrono::seconds(2));
    if (!m_log.empty()) ::unlink(m_log.c_str());
  }

  xvnc_server(const xvnc_server&) = delete;
  xvnc_server& operator=(const xvnc_server&) = delete;

  // ":N", for XOpenDisplay.
  std::string display() const { return ":" + std::to_string(m_display); }
  std::uint16_t port() const { return m_port; }
  bool running() { return m_server && m_server->running(); }
  // What the server wrote, for failure messages.
  std::string log() const { return read_file(m_log); }

 private:
  static bool display_taken(int n) {
    struct stat info {};
    const std::string number = std::to_string(n);
    return ::stat(("/tmp/.X" + number + "-lock").c_str(), &info) == 0 ||
           ::stat(("/tmp/.X11-unix/X" + number).c_str(), &info) == 0;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // A loopback port held bound but not listening: no bind to port 0 nor
  // outgoing connection gets it, yet Xvnc (which binds with SO_REUSEADDR)
  // can listen on it.
  struct port_reservation {
    int fd = -1;
    std::uint16_t port = 0;
    port_reservation() {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no loopback port for Xvnc");
      port = ntohs(address.sin_port);
    }
    ~port_reservation() { ::close(fd); }
  };

  static bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }

  bool start(int display, int width, int height) {
    const port_reservation reserved;
    m_display = display;
    m_port = reserved.port;
    m_log = "/tmp/qor_xvnc_" + std::to_string(::getpid()) + "_" + std::to_string(display) + ".log";
    const int log_fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("cannot write " + m_log);
    m_server = std::make_unique<qor_test::child_process>(
        std::vector<std::string>{"/usr/bin/Xvnc", display_text(), "-SecurityTypes", "None", "-rfbport",
                                 std::to_string(m_port), "-localhost", "-nolisten", "tcp", "-geometry",
                                 std::to_string(width) + "x" + std::to_string(height), "-depth", "24"},
        log_fd, log_fd);
    ::close(log_fd);
    const bool ready = qor_test::wait_until([&] { return !m_server->running() || accepts(m_port); },
                                            std::chrono::seconds(20)) &&
                       m_server->running();
    if (!ready) m_log_tail = m_server->describe_end() + "; " + log();
    return ready;
  }

  std::string display_text() const { return ":" + std::to_string(m_display); }

  std::unique_ptr<qor_test::child_process> m_server;
  int m_display = 0;
  std::uint16_t m_port = 0;
  std::string m_log;
  std::string m_log_tail;
};

}  // namespace ends_test
