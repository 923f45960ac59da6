#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "byte_counter.h"

// The baseline the local links are measured against: a plain socketpair in
// this process whose far end a thread serves with reads of up to 64 KiB, as
// large as the links' own. The far end counts what it reads, or writes it
// straight back. Any failure aborts: it is a broken machine, not a figure.
class socketpair_baseline {
 public:
  enum class far_end { count, echo };

  explicit socketpair_baseline(far_end mode = far_end::count) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends) != 0) std::abort();
    m_far = std::thread([this, mode] { serve(mode); });
  }
  ~socketpair_baseline() {
    ::shutdown(m_ends[0], SHUT_WR);
    m_far.join();
    ::close(m_ends[0]);
    ::close(m_ends[1]);
  }
  socketpair_baseline(const socketpair_baseline&) = delete;
  socketpair_baseline& operator=(const socketpair_baseline&) = delete;

  // Writes all of the bytes into the near end.
  void send(const std::string& bytes) {
    if (!write_all(m_ends[0], bytes.data(), bytes.size())) std::abort();
    m_sent += static_cast<long long>(bytes.size());
  }
  // Waits until the far end has counted every byte sent so far.
  void wait_counted() {
    if (!m_counted.wait_within(m_sent)) std::abort();
  }
  // Reads the next size bytes the far end wrote back.
  void read_back(std::size_t size) {
    m_back.resize(size);
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::read(m_ends[0], m_back.data() + got, size - got);
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
  }

 private:
  void serve(far_end mode) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t got = ::read(m_ends[1], buffer.data(), buffer.size());
      if (got <= 0) return;
      if (mode == far_end::count)
        m_counted.add(got);
      else if (!write_all(m_ends[1], buffer.data(), static_cast<std::size_t>(got)))
        return;
    }
  }
  static bool write_all(int fd, const char* at, std::size_t left) {
    while (left > 0) {
      const ssize_t written = ::send(fd, at, left, MSG_NOSIGNAL);
      if (written < 0) return false;
      at += written;
      left -= static_cast<std::size_t>(written);
    }
    return true;
  }

  int m_ends[2] = {-1, -1};
  byte_counter m_counted;
  long long m_sent = 0;
  std::vector<char> m_back;
  std::thread m_far;
};
