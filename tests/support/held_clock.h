#pragma once

#include <atomic>

#include "runtime/rec_mutex.h"
#include "runtime/runtime_hooks.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"

namespace qor_test {

// The relative clock held by the test while it lives: vopa::relative_time()
// reads the value kept here, which moves only when the test says so. A pause
// on it (vopa::relative_pause) ends at once and leaves it where it stands:
// its time passes only when the test moves the clock. One per process at a
// time.
//
// The scheduler thread reads the clock's hook under the scheduler's task
// lock, so the hook is put in and taken out under that lock too: a pass of
// the scheduler then sees one clock from start to end, never the held clock
// first and the real one (far away from it) after.
class held_clock {
 public:
  // Holds the clock where it stands now.
  held_clock() : held_clock(vopa::relative_time()) {}
  explicit held_clock(long long start) {
    vopa::rec_lock hold(vopa::task_lock());
    s_now = start;
    vopa::x_relative_time = &read;
    vopa::x_relative_pause = &pause;
  }
  ~held_clock() {
    vopa::rec_lock hold(vopa::task_lock());
    vopa::x_relative_pause = nullptr;
    vopa::x_relative_time = nullptr;
  }
  held_clock(const held_clock&) = delete;
  held_clock& operator=(const held_clock&) = delete;

  void set(long long ms) { s_now = ms; }
  void advance(long long ms) { s_now += ms; }
  long long now() const { return s_now.load(); }

 private:
  static long long read() { return s_now.load(); }
  static void pause(long long) {}
  // Static: the hook is a plain function pointer. Atomic: threads of the
  // code under test read it while the test moves it.
  static inline std::atomic<long long> s_now{0};
};

}  // namespace qor_test
