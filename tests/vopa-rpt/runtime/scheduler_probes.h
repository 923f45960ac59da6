#pragma once

// Probes for the scheduler's and the thread pool's tests: a relative clock
// the test moves by hand, a runnable that counts and signals its calls, and a
// signal that a thread has ended.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "runtime/executor.h"
#include "runtime/rec_mutex.h"
#include "runtime/runtime_hooks.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "support/held_clock.h"
#include "support/scheduler_pass.h"

namespace sched_test {

// Long enough for any loaded machine; turns a hang into a failure.
constexpr long long patience_ms = 10000;

inline bool wait_for(vopa::semaphore& s) { return s.wait_ms(patience_ms); }

// The held clock whose set() also waits for the scheduler thread to make a
// pass at the new time, failing the test when it makes none.
class driven_clock {
 public:
  explicit driven_clock(long long start = 0) : m_clock(start) {}

  // Moves the clock to t and returns once the scheduler thread has made a
  // pass at that time: every task filed for t or earlier before the call has
  // then been dispatched, and one that runs on the scheduler thread has
  // finished its run.
  void set(long long t) {
    m_clock.set(t);
    ASSERT_TRUE(qor_test::scheduler_pass_at(t, std::chrono::milliseconds(patience_ms)))
        << "the scheduler made no pass at " << t;
  }
  void advance(long long ms) { m_clock.advance(ms); }
  long long time() const { return m_clock.now(); }

 private:
  qor_test::held_clock m_clock;
};

// A runnable owned by the test that counts its run and delete calls and
// signals each. An optional body runs inside run.
struct task_probe {
  std::atomic<int> runs{0};
  std::atomic<int> dels{0};
  vopa::semaphore ran{0, 0};
  vopa::semaphore deleted{0, 0};
  std::function<void()> body;

  vopa::runnable job() { return vopa::runnable{&run, &del, this}; }

 private:
  static void run(void* data) {
    auto* self = static_cast<task_probe*>(data);
    ++self->runs;
    // Signalled even when the body throws, so the test still sees the run.
    struct signal {
      vopa::semaphore& s;
      ~signal() { s.post(); }
    } on_return{self->ran};
    if (self->body) self->body();
  }
  static void del(void* data) {
    auto* self = static_cast<task_probe*>(data);
    ++self->dels;
    self->deleted.post();
  }
};

// Posts a semaphore when the thread that armed it ends.
class thread_exit_signal {
 public:
  // Arms the calling thread; true when it had not been armed before.
  static bool arm(vopa::semaphore& on_exit) {
    if (slot().target) return false;
    slot().target = &on_exit;
    return true;
  }

 private:
  struct armed {
    vopa::semaphore* target = nullptr;
    ~armed() {
      if (target) target->post();
    }
  };
  static armed& slot() {
    thread_local armed a;
    return a;
  }
};

}  // namespace sched_test
