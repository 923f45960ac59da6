#pragma once

#include <unistd.h>

#include <utility>

namespace vopa {

// A descriptor closed when its owner goes, unless it was released first.
class owned_descriptor {
 public:
  explicit owned_descriptor(int fd = -1) : m_fd(fd) {}
  ~owned_descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  owned_descriptor(const owned_descriptor&) = delete;
  owned_descriptor& operator=(const owned_descriptor&) = delete;

  int get() const { return m_fd; }
  // Hands the descriptor over; this owner no longer closes it.
  int release() { return std::exchange(m_fd, -1); }
  // Closes the current descriptor (if any) and owns fd instead.
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

}  // namespace vopa
