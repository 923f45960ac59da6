#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace relay_test {

// A blocking loopback connection to the stand-in, as the tunnel client
// would open it. Reads give up after a few seconds, so no fault hangs a test.
class test_client {
 public:
  explicit test_client(int port, const char* host = "127.0.0.1")
      : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, host, &address.sin_addr), 1) << host;
    address.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~test_client() { ::close(m_fd); }
  test_client(const test_client&) = delete;
  test_client& operator=(const test_client&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(sent, 0);
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // A small, fixed receive buffer in place of the growing one, so that a
  // client that does not read leaves little in its kernel's hands.
  void limit_receive_buffer(int bytes) {
    EXPECT_EQ(::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes), 0);
  }
  enum class read_result { data, closed, timed_out };
  // One read into the buffer: closed at the end of the stream or on an
  // error.
  read_result read_once() {
    char chunk[65536];
    const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return read_result::timed_out;
    if (got <= 0) return read_result::closed;
    ++reads;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return read_result::data;
  }
  // False on end of stream or time-out.
  bool read_more() { return read_once() == read_result::data; }
  // Sends without failing the test when the connection is gone; false then.
  bool try_send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Takes `count` bytes from the front; empty when they do not arrive.
  std::string take(std::size_t count) {
    while (buffer.size() < count)
      if (!read_more()) return "";
    std::string front = buffer.substr(0, count);
    buffer.erase(0, count);
    return front;
  }
  // Takes a response head; empty when it does not arrive.
  std::string take_head() {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) return "";
    return take(end + 4);
  }
  // True when the stand-in closes the connection (after any bytes).
  bool sees_close() {
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (got > 0) continue;
      return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

  std::string buffer;
  int reads = 0;

 private:
  int m_fd;
};

}  // namespace relay_test
