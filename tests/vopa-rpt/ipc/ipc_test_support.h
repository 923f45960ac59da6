#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "ipc/ipc_socket.h"
#include "net/net_test_support.h"
#include "support/env_scope.h"
#include "support/test_files.h"

// Helpers of the local IPC tests: a private socket folder, and a peer that
// listens on a Unix socket with the system calls alone, so that what it
// receives does not depend on the code under test.
namespace ipc_test {

// sizeof(sockaddr_un::sun_path): the longest path a socket address holds.
constexpr std::size_t sun_path_size = sizeof(sockaddr_un{}.sun_path);

// Points the IPC socket folder at a fresh temporary folder while it lives.
class socket_folder_scope {
 public:
  socket_folder_scope() { ipc_priv::set_socket_folder(m_folder.path()); }
  ~socket_folder_scope() { ipc_priv::set_socket_folder(""); }
  socket_folder_scope(const socket_folder_scope&) = delete;
  socket_folder_scope& operator=(const socket_folder_scope&) = delete;

  const std::string& path() const { return m_folder.path(); }
  std::string socket_of(const std::string& name) const { return path() + "/" + name + ".ipc"; }
  // An endpoint name whose socket path has exactly length bytes.
  std::string name_for_length(std::size_t length) const {
    const std::size_t fixed = path().size() + 1 + 4;  // "/" and ".ipc"
    EXPECT_GT(length, fixed);
    return std::string(length - fixed, 'n');
  }

 private:
  qor_test::temp_folder m_folder;
};

// A path-named Unix address; the path may fill the field without a NUL.
inline socklen_t make_address(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  EXPECT_LE(path.size(), sun_path_size);
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sun_path_size));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
}

// Leaves a socket file at path that nobody listens on, as a crashed helper
// leaves it.
inline void make_stale_socket(const std::string& path) {
  net_test::unique_fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address;
  const socklen_t length = make_address(path, address);
  ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
}

// A listener at a socket path that serves one connection on its own thread.
class unix_peer {
 public:
  enum behaviour {
    idle,                // never accepts: connections stay queued
    read_all,            // reads until the client closes
    close_at_once,       // closes the connection as soon as it is accepted
    close_after_length,  // reads the 8-byte length, then closes
  };

  unix_peer(const std::string& path, behaviour b) : m_path(path) {
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address;
    const socklen_t length = make_address(path, address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 4) != 0) {
      ADD_FAILURE() << "test peer cannot listen at " << path << ": " << std::strerror(errno);
      return;
    }
    if (b != idle) m_thread = std::thread([this, b] { serve(b); });
  }
  ~unix_peer() {
    finish();
    if (m_listener >= 0) ::close(m_listener);
    ::unlink(m_path.c_str());
  }
  unix_peer(const unix_peer&) = delete;
  unix_peer& operator=(const unix_peer&) = delete;

  // Waits for the connection to end; the bytes it brought.
  std::string received() {
    finish();
    return m_received;
  }
  // Whether a connection was accepted; waits for the serving thread.
  bool accepted() {
    finish();
    return m_accepted;
  }
  // An idle peer: whether a connection waits to be accepted. A Unix connect
  // is queued before it returns, so no wait is needed.
  bool has_waiting_connection() const { return ready(m_listener, 0); }

 private:
  // Waits up to the deadline; a fault fails the test instead of hanging it.
  static bool ready(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1;
  }

  void serve(behaviour b) {
    // A client that never comes: the thread gives up after a short wait.
    if (!ready(m_listener, 3000)) return;
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    m_accepted = true;
    std::size_t wanted = b == close_after_length ? 8 : SIZE_MAX;
    if (b == close_at_once) wanted = 0;
    char buffer[65536];
    while (m_received.size() < wanted && ready(connection, 10000)) {
      const ssize_t n =
          ::read(connection, buffer, std::min(sizeof buffer, wanted - m_received.size()));
      if (n <= 0) break;
      m_received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(connection);
  }

  void finish() {
    if (m_thread.joinable()) m_thread.join();
  }

  std::string m_path;
  int m_listener = -1;
  std::thread m_thread;
  bool m_accepted = false;
  std::string m_received;
};

}  // namespace ipc_test
