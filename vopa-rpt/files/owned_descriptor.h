#pragma once

#include <unistd.h>

#include <utility>

namespace vopa {

// A descriptor closed when its owner goes, unless it was released or closed
// first.
class owned_descriptor {
 public:
  explicit owned_descriptor(int fd = -1) : m_fd(fd) {}
  ~owned_descriptor() { reset(); }
  owned_descriptor(const owned_descriptor&) = delete;
  owned_descriptor& operator=(const owned_descriptor&) = delete;
  owned_descriptor(owned_descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  owned_descriptor& operator=(owned_descriptor&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }
  // Hands the descriptor over; this owner no longer closes it.
  int release() { return std::exchange(m_fd, -1); }
  // Closes the current descriptor (if any) and owns fd instead.
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // Closes now, for callers that report a failed close (data not written);
  // false with errno set when closing failed.
  bool close() { return ::close(release()) == 0; }

 private:
  int m_fd;
};

}  // namespace vopa
