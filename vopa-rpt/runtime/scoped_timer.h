#pragma once

#include <functional>

#include "runtime/executor.h"

namespace vopa {

// A one-shot task of the scheduler (runtime/scheduler.h) owned by a handle,
// for the time-outs and delays of a protocol object: the task is cancelled
// when the handle is destroyed, assigned over or started again, so no owner
// keeps a bare task id and stops it by hand.
//
//   m_idle.start(m_executor, timeout, [self = refc_obj<conn>(this)] { self->expired(); });
//   ...
//   m_idle.cancel();   // or let m_idle go
//
// The handle holds only the task's id. The callback, and what it captures,
// belong to the scheduler, which deletes them once: after the run, or at the
// cancel (after the run when one is in progress). So a callback that races
// its cancel on another thread is safe when it owns what it uses, typically
// a counted handle of its owner. Started on the executor where the owner
// does all its work, a cancel there also means that the callback never runs
// afterwards.
//
// One handle is used by one thread at a time; the callback may cancel or
// restart its own handle.
class scoped_timer {
 public:
  scoped_timer() noexcept = default;
  scoped_timer(scoped_timer&& other) noexcept;
  // Cancels this handle's task, then takes over other's.
  scoped_timer& operator=(scoped_timer&& other) noexcept;
  scoped_timer(const scoped_timer&) = delete;
  scoped_timer& operator=(const scoped_timer&) = delete;
  ~scoped_timer();

  // Cancels the current task, then runs fire once on ex when `after` ms of
  // the relative clock have passed (an empty executor: on the scheduler
  // thread). The task's id is stored before fire can run. Throws
  // vopa::exception, with the handle idle and fire dropped, when the
  // scheduler cannot take the task.
  void start(const executor& ex, long long after, std::function<void()> fire);

  // Ends the task: once this returns the callback does not start any more; a
  // run already in progress on another thread finishes. Nothing happens for
  // an idle handle or a task that has already run.
  void cancel() noexcept;

 private:
  long long m_id = 0;  // 0: idle; ids start at 1
};

}  // namespace vopa
