#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Counts bytes or deliveries; other threads wait for a total.
class byte_counter {
 public:
  void add(long long n) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_count += n;
    }
    m_changed.notify_all();
  }
  long long count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_count;
  }
  void wait_for(long long total) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [&] { return m_count >= total; });
  }
  // False when the total has not come within the limit (a broken build, not
  // a measurement).
  bool wait_within(long long total, std::chrono::seconds limit = std::chrono::minutes(1)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, limit, [&] { return m_count >= total; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long long m_count = 0;
};
