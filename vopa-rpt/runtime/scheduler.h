#pragma once

#include "runtime/executor.h"
#include "runtime/rec_mutex.h"

// Tasks that run at a time of the relative clock (base/time_base.h), once or
// periodically, on the module's scheduler thread, on the scheduler pool or on
// any executor.
//
//   long long id = 0;
//   vopa::schedule_task_executor(&id, 1000, vopa::schedule_periodic, ex, job);
//   ...
//   vopa::cancel_task(id);   // job's delete function runs once
//
// The scheduler thread starts on demand and ends when no task waits for its
// time; the next schedule starts a new one. A plug-in's copy bound to a host
// forwards scheduling and cancelling to the host (base/runtime_hooks.h), so a
// process has one scheduler.
namespace vopa {

// What the time argument of a schedule means.
enum schedule_task_time : int {
  // A time of the relative clock in ms; runs once when the clock reaches it.
  schedule_once = 0,
  // An interval in ms; first runs one interval after scheduling, then one
  // interval after each run has ended.
  schedule_periodic = 1,
  // As schedule_periodic, but the first run is due at once.
  schedule_periodic_now = 2,
};

// Schedules a runnable on the scheduler pool (on_pool) or on the scheduler
// thread itself. Returns the task's id (ids start at 1 and are never reused)
// and writes it through id_out, when not null, before the task can first run,
// so a run may read it to cancel itself. The scheduler owns the runnable from
// then on: each run calls its run function, and its delete function runs once
// when the task ends (a one-shot task after its run, any task when it is
// cancelled). Exceptions from either are swallowed. A kind other than the
// three above is stored but never runs until it is cancelled.
//
// Throws vopa::exception, and leaves the runnable to the caller, only when the
// scheduler thread cannot be started.
long long schedule_task(long long* id_out, long long time, schedule_task_time kind, bool on_pool,
                        const runnable& job);
long long schedule_task(long long time, schedule_task_time kind, bool on_pool, const runnable& job);

// As schedule_task, but every run is posted to ex; an empty executor runs the
// task on the scheduler thread. A run that the executor deletes without
// running ends the task as if it had been cancelled.
long long schedule_task_executor(long long* id_out, long long time, schedule_task_time kind,
                                 const executor& ex, const runnable& job);
long long schedule_task_executor(long long time, schedule_task_time kind, const executor& ex,
                                 const runnable& job);

// Ends a task: it does not run again and its delete function runs once, on
// the calling thread, or after its current run when a run is in progress (the
// call does not wait for that). A task that was due but has not started yet
// does not run. Ids below 1 and unknown ids are ignored.
void cancel_task(long long id);

// The shared scheduler pool: a thread pool of at most 2147483647 workers that
// end after 5000 ms idle, created on first use and kept for the life of the
// process.
executor scheduler_pool();

// The scheduler's recursive mutex, created on first use (start-up creates it).
// It guards only the scheduler's bookkeeping; no run or delete function is
// ever called while the scheduler holds it.
rec_mutex& task_lock();

}  // namespace vopa
