#pragma once

#include <chrono>

#include "runtime/scheduler.h"
#include "runtime/semaphore.h"

namespace qor_test {

// Files a marker task due at t on the scheduler thread and waits up to the
// limit for it to run; true when it did. With a held clock at t, every task
// filed for t or earlier before the call has then been dispatched, and one
// that runs on the scheduler thread has finished its run.
inline bool scheduler_pass_at(long long t, std::chrono::milliseconds limit) {
  struct marker {
    static void run(void* s) { static_cast<vopa::semaphore*>(s)->post(); }
  };
  vopa::semaphore passed(0, 0);
  vopa::schedule_task(t, vopa::schedule_once, false, vopa::runnable{&marker::run, nullptr, &passed});
  return passed.wait_ms(limit.count());
}

}  // namespace qor_test
