#pragma once

// A crash-report dialog for the upload engine's tests: records every state
// and progress value it is told and answers the questions as scripted.

#include <cstdint>
#include <mutex>
#include <vector>

#include "errorreport/error_reporting_cb.h"

namespace crash_test {

using state = vopa::error_reporting_cb::reporting_state;

class test_callback {
 public:
  // The answers.
  bool connect = true;         // Connecting
  bool remote = true;          // RequestingRemote
  int asks_before_answer = 0;  // RequestingLocal questions answered false first
  bool consent = true;         // CheckingLocal

  test_callback() {
    m_cb.user = reinterpret_cast<std::uintptr_t>(this);
    m_cb.state = &on_state;
    m_cb.progress = &on_progress;
  }
  test_callback(const test_callback&) = delete;
  test_callback& operator=(const test_callback&) = delete;

  vopa::error_reporting_cb* cb() { return &m_cb; }

  // The states told, a repeated one only once in a row.
  std::vector<state> states() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_states;
  }
  std::vector<int> progress() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_progress;
  }

 private:
  static test_callback& of(vopa::error_reporting_cb* cb) {
    return *reinterpret_cast<test_callback*>(cb->user);
  }

  static bool on_state(vopa::error_reporting_cb* cb, state s) {
    test_callback& self = of(cb);
    std::lock_guard<std::mutex> hold(self.m_mutex);
    if (self.m_states.empty() || self.m_states.back() != s) self.m_states.push_back(s);
    switch (s) {
      case vopa::error_reporting_cb::Connecting:
        return self.connect;
      case vopa::error_reporting_cb::RequestingRemote:
        return self.remote;
      case vopa::error_reporting_cb::RequestingLocal:
        return self.m_asked++ >= self.asks_before_answer;
      case vopa::error_reporting_cb::CheckingLocal:
        return self.consent;
      default:
        return true;
    }
  }

  static void on_progress(vopa::error_reporting_cb* cb, int thousandths) {
    test_callback& self = of(cb);
    std::lock_guard<std::mutex> hold(self.m_mutex);
    self.m_progress.push_back(thousandths);
  }

  vopa::error_reporting_cb m_cb;
  std::mutex m_mutex;
  std::vector<state> m_states;
  std::vector<int> m_progress;
  int m_asked = 0;
};

}  // namespace crash_test
