#pragma once

#include <mutex>
#include <utility>

namespace vopa {

// One value that any thread may replace or read, such as the function a
// process binds to a seam. Readers take a copy under the lock and use it
// outside, so a bound function may take its time or rebind the slot.
template <class T>
class guarded_slot {
 public:
  // The old value ends after the lock is left: its destructor may use the
  // slot.
  void set(T value) { exchange(std::move(value)); }
  // The new value goes in; the old one comes back.
  T exchange(T value) {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::exchange(m_value, std::move(value));
  }
  T get() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_value;
  }

 private:
  mutable std::mutex m_lock;
  T m_value{};
};

}  // namespace vopa
