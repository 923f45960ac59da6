#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "net/socket_registry.h"

namespace net_test {

// Open descriptors of the process (the entries of /proc/self/fd, without the
// one the listing itself uses).
inline int open_descriptor_count() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;
}

// Fails the test when it ends with more or fewer open descriptors than it
// started with. Derived fixtures set up what lives beyond the test (listener
// threads, the socket layer's context) before calling SetUp. Descriptors
// that other threads close (a listener thread ending after its last
// reference) are waited for, up to a deadline.
class descriptor_leak_test : public ::testing::Test {
 protected:
  void SetUp() override { m_before = open_descriptor_count(); }
  void TearDown() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (open_descriptor_count() != m_before && std::chrono::steady_clock::now() < deadline)
      ::usleep(1000);
    EXPECT_EQ(open_descriptor_count(), m_before) << "descriptor leaked";
  }

 private:
  int m_before = 0;
};

// A condition to wait on, with a generous deadline so that a fault fails the
// test instead of hanging it.
class waiter {
 public:
  // Notifies under the lock: a waiter that sees the change may destroy this
  // waiter as soon as it returns, so nothing may touch it after the unlock.
  template <class F>
  void update(F&& change) {
    std::lock_guard<std::mutex> hold(m_mutex);
    change();
    m_changed.notify_all();
  }

  template <class P>
  bool wait_for(P&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, limit, done);
  }

  std::mutex& mutex() { return m_mutex; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Closes a descriptor at the end of a scope.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : m_fd(fd) {}
  unique_fd(unique_fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  ~unique_fd() { reset(); }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

inline void wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  ASSERT_EQ(::poll(&entry, 1, 20000), 1) << "descriptor never became ready";
}

// Buffer sizes to set before connecting; 0 keeps the kernel's.
struct buffer_sizes {
  int client_send = 0;
  int server_receive = 0;
};

inline void set_buffer(int fd, int option, int bytes) {
  if (bytes <= 0) return;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes), 0);
}

// A connected loopback TCP pair made through the socket registry: both ends
// non-blocking. No name server is asked.
inline std::pair<unique_fd, unique_fd> tcp_pair(buffer_sizes sizes = {}) {
  unique_fd listener(vopa::make_socket(AF_INET, SOCK_STREAM, 0));
  unique_fd client(vopa::make_socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_GE(listener.get(), 0);
  EXPECT_GE(client.get(), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  set_buffer(client.get(), SO_SNDBUF, sizes.client_send);
  set_buffer(listener.get(), SO_RCVBUF, sizes.server_receive);  // inherited by the accepted end
  const int rc = ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
  wait_ready(listener.get(), POLLIN);
  unique_fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  EXPECT_GE(server.get(), 0);
  wait_ready(client.get(), POLLOUT);
  return {std::move(client), std::move(server)};
}

}  // namespace net_test
