#pragma once

#include <atomic>

#include "runtime/runtime_hooks.h"

// Drives the relative clock for one test: vopa::relative_time() returns
// now_ms until the clock goes out of scope.
class driven_clock {
 public:
  driven_clock() {
    vopa::x_relative_time = [] { return s_now.load(); };
  }
  driven_clock(const driven_clock&) = delete;
  driven_clock& operator=(const driven_clock&) = delete;
  ~driven_clock() { vopa::x_relative_time = nullptr; }

  void set(long long now_ms) { s_now = now_ms; }

 private:
  static inline std::atomic<long long> s_now{0};
};
