#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qor_test {

// Waits up to the limit for done() to hold, looking every 2 ms; true when it
// did. For states that change without an event a test could wait on.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qor_test
