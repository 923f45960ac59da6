#pragma once

#include "runtime/executor.h"
#include "runtime/refc.h"
#include "runtime/thread.h"

namespace vopa {

struct thread_pool_state;

// An executor backed by worker threads that are started on demand, up to a
// maximum, and end after an idle time-out. Runnables run in posting order of
// their start: an idle worker takes a new runnable at once, otherwise a new
// worker starts while fewer than the maximum exist, otherwise the runnable
// waits in a first-in, first-out queue. With a maximum of 1 the runnables run
// one at a time in posting order.
//
// A thread_pool is a handle: copies share one pool, and the workers keep it
// alive until they have ended, so queued work still runs after the last
// handle is gone.
class thread_pool {
 public:
  // A maximum below 1 is taken as 1, so that posted work always runs. Idle
  // workers end after idle_ms (at once after their work when it is 0 or
  // less).
  thread_pool(int max_threads, long long idle_ms, thread::priority prio);
  thread_pool(const thread_pool& other);
  thread_pool& operator=(const thread_pool& other);
  ~thread_pool();

  // Hands the runnable to the pool, which runs it and then deletes it on a
  // worker; exceptions from either are swallowed. Throws vopa::exception,
  // leaving the runnable to the caller, only when no worker exists and none
  // can be started.
  void execute(const runnable& job) const;

  // This handle as an executor; it must outlive every post through it.
  executor as_executor() const;

 private:
  static void post(void* pool, vopa_api_run_fn run, vopa_api_del_fn del, void* data);

  refc<thread_pool_state> m_state;
};

}  // namespace vopa
