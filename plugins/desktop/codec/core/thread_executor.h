#pragma once

#include <vector>

#include "runtime/executor.h"
#include "runtime/rec_mutex.h"
#include "runtime/semaphore.h"
#include "runtime/thread.h"

namespace jorm {

// The thread one encoder runs on: jobs posted through executor() run one at
// a time, in posting order, on this thread. A job's exception is logged
// under "jorm_executor" and does not stop the thread.
//
// After shutdown() posting fails and the thread ends once the jobs already
// queued have run; join() waits for that. An encoder that ends on its own
// thread calls shutdown() and leaves the object allocated (it cannot wait
// for itself); destroying the object shuts it down and joins, so it must not
// happen on its own thread.
class thread_executor final : public vopa::thread {
 public:
  // Starts the thread; throws the thread's vopa::exception when it cannot.
  thread_executor();
  ~thread_executor() override;

  // The executor whose post function is execute.
  vopa::executor executor();

  // Queues a job. After shutdown logs "not running any more" and throws
  // vopa::exception::function("execute"), leaving the job to the caller.
  void execute(vopa_api_run_fn run, vopa_api_del_fn del, void* data);

  // Stops accepting jobs; those queued still run.
  void shutdown();

  // Blocks until the thread has ended; call after shutdown().
  void join();

  void run() override;

 private:
  static void post(void* self, vopa_api_run_fn run, vopa_api_del_fn del, void* data);

  vopa::rec_mutex m_lock;
  std::vector<vopa::runnable> m_queue;
  vopa::semaphore m_wake{0, 0};
  // The semaphore to post when a job arrives: set while the thread is about
  // to wait, null otherwise.
  vopa::semaphore* m_waiting = nullptr;
  bool m_running = true;
};

}  // namespace jorm
