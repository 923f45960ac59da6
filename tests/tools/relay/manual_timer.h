#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tools/relay/relay_timer.h"

namespace relay_test {

// The relay's timer with the time held: tasks wait until the test runs
// them, so a test sees what a delay asked for and what happens before and
// after it without waiting it out.
class manual_timer final : public standin::relay_timer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_waiting.emplace_back(delay, std::move(task));
  }

  // The delays of the tasks waiting, in the order they were given.
  std::vector<std::chrono::milliseconds> delays() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [delay, task] : m_waiting) out.push_back(delay);
    return out;
  }

  // Runs every task waiting, on the calling thread, as if their time had
  // come.
  void run_all() {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      due.swap(m_waiting);
    }
    for (auto& [delay, task] : due) task();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> m_waiting;
};

}  // namespace relay_test
