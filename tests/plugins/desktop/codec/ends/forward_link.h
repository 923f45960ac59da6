#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "netbuf/netbuf.h"

namespace ends_test {

// Where a linked transport hands what its end sends: the peer's `received`,
// a socket, or nothing once cut off. Sends come from the end's executor one
// at a time, so the peer sees them in order.
class forward_link {
 public:
  using forward_fn = std::function<void(const vopa::netbuf&)>;

  explicit forward_link(forward_fn forward = {}) : m_forward(std::move(forward)) {}

  void link(forward_fn forward) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_forward = std::move(forward);
  }
  void cut() { link({}); }
  void forward(const vopa::netbuf& bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_forward) m_forward(bytes);
  }

 private:
  std::mutex m_mutex;
  forward_fn m_forward;
};

}  // namespace ends_test
