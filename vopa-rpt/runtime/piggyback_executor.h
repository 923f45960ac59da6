#pragma once

#include <deque>

#include "runtime/executor.h"
#include "runtime/rec_mutex.h"

namespace vopa {

// An executor whose runnables are run by its owner's own loop: posting queues
// the runnable and wakes the owner, which calls execute_tasks() on its
// thread. The owner derives from it and implements wake_up().
class piggyback_executor {
 public:
  piggyback_executor() = default;
  piggyback_executor(const piggyback_executor&) = delete;
  piggyback_executor& operator=(const piggyback_executor&) = delete;
  // Runs whatever is still queued, on the destroying thread, so no runnable
  // is lost; the owner is gone by then and is not woken.
  virtual ~piggyback_executor();

  void execute(const runnable& r);
  // Runs queued runnables one by one, outside the lock, until none is left.
  void execute_tasks();

  // The executor value that posts here; valid while this object lives.
  executor as_executor() { return executor{&post, this}; }
  operator executor() { return as_executor(); }

 protected:
  // Tells the owner's loop that work is waiting. Called outside the lock.
  virtual void wake_up() = 0;

 private:
  static void post(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data);

  rec_mutex m_lock;
  std::deque<runnable> m_queue;
  bool m_closing = false;  // in the destructor: wake_up() is gone
};

}  // namespace vopa
