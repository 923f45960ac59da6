#include "runtime/ptimer.h"

#include "runtime/scheduler.h"

namespace vopa {

namespace {

// The scheduled task's data: the future, and whether the run has set it.
struct timer_task {
  fut<int> result;
  bool fired = false;

  static void run(void* data) {
    auto* self = static_cast<timer_task*>(data);
    self->fired = true;
    self->result.set(1);
  }
  static void del(void* data) {
    auto* self = static_cast<timer_task*>(data);
    if (!self->fired) {
      try {
        self->result.set_exception(exception());
      } catch (...) {
        // Someone holding the future completed it first.
      }
    }
    delete self;
  }
};

}  // namespace

fut<int> ptimer(long long time, long long* id_out) {
  auto* task = new timer_task;
  fut<int> result = task->result;
  try {
    schedule_task(id_out, time, schedule_once, false,
                  runnable{&timer_task::run, &timer_task::del, task});
  } catch (...) {
    delete task;
    throw;
  }
  return result;
}

}  // namespace vopa
