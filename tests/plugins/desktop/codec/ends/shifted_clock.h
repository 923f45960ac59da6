#pragma once

#include <time.h>

#include <atomic>

#include "runtime/runtime_hooks.h"
#include "runtime/time_base.h"

// The relative clock with a test's hand on it: it runs on with the monotonic
// clock from where it stood when installed, plus whatever the test has
// moved it on by, so time-outs of the code under test (the sharer's 1200 ms
// before a lossy area is refreshed) pass without the test waiting them out.
// One per process at a time; the destructor gives the clock back.
namespace ends_test {

class shifted_clock {
 public:
  shifted_clock() {
    start_at() = vopa::relative_time();
    started() = monotonic_ms();
    offset() = 0;
    vopa::x_relative_time = &now;
  }
  ~shifted_clock() { vopa::x_relative_time = nullptr; }
  shifted_clock(const shifted_clock&) = delete;
  shifted_clock& operator=(const shifted_clock&) = delete;

  void advance(long long ms) { offset() += ms; }

 private:
  static long long monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  static long long now() { return start_at().load() + (monotonic_ms() - started().load()) + offset().load(); }
  static std::atomic<long long>& start_at() {
    static std::atomic<long long> value{0};
    return value;
  }
  static std::atomic<long long>& started() {
    static std::atomic<long long> value{0};
    return value;
  }
  static std::atomic<long long>& offset() {
    static std::atomic<long long> value{0};
    return value;
  }
};

}  // namespace ends_test
