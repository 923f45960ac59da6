#include "runtime/thread_pool.h"

#include <deque>
#include <set>

#include "runtime/rec_mutex.h"
#include "runtime/semaphore.h"

namespace vopa {

class thread_pool_thread;

// Shared by the handles and the workers of one pool. The mutex guards every
// field; runnables run outside it.
struct thread_pool_state {
  rec_mutex mutex;
  std::deque<runnable> queue;
  std::set<thread_pool_thread*> idle;
  int workers = 0;
  int max_workers = 1;
  long long idle_ms = 0;
  thread::priority prio = thread::normal;
};

namespace {

// A semaphore wait that treats a failing wait as a time-out, so a worker
// always gets to its bookkeeping.
bool wait_quietly(semaphore& s, long long ms) {
  try {
    return s.wait_ms(ms);
  } catch (...) {
    return false;
  }
}

}  // namespace

// One worker: runs its runnable, then whatever the queue holds, then waits as
// an idle worker until it is given more work or its idle time-out passes. It
// deletes itself when it ends.
class thread_pool_thread : public thread {
 public:
  thread_pool_thread(refc<thread_pool_state> pool, const runnable& first)
      : thread(true, "", 0), m_pool(std::move(pool)), m_job(first) {}

  // Called by execute on an idle worker, under the pool mutex.
  void hand_over(const runnable& job) {
    m_job = job;
    m_has_job = true;
    m_wake.post();
  }

  void run() override {
    thread_pool_state& pool = *m_pool;
    runnable job = m_job;
    for (;;) {
      execute_runnable(job);

      rec_lock hold(pool.mutex);
      if (!pool.queue.empty()) {
        job = pool.queue.front();
        pool.queue.pop_front();
        continue;
      }
      m_has_job = false;
      pool.idle.insert(this);
      hold.unlock();

      const bool woken = wait_quietly(m_wake, pool.idle_ms);

      rec_lock again(pool.mutex);
      if (m_has_job) {
        // Work given just as the wait timed out still counts; take the wake
        // it left behind so the next idle wait lasts its full time.
        if (!woken) wait_quietly(m_wake, 0);
        job = m_job;
        continue;
      }
      pool.idle.erase(this);
      --pool.workers;
      return;
    }
  }

 private:
  refc<thread_pool_state> m_pool;
  runnable m_job;         // guarded by the pool mutex once started
  bool m_has_job = true;  // likewise
  semaphore m_wake{0, 0};
};

thread_pool::thread_pool(int max_threads, long long idle_ms, thread::priority prio) {
  m_state->max_workers = max_threads < 1 ? 1 : max_threads;
  m_state->idle_ms = idle_ms;
  m_state->prio = prio;
}

thread_pool::thread_pool(const thread_pool& other) = default;
thread_pool& thread_pool::operator=(const thread_pool& other) = default;
thread_pool::~thread_pool() = default;

void thread_pool::execute(const runnable& job) const {
  thread_pool_state& pool = *m_state;
  rec_lock hold(pool.mutex);

  if (!pool.idle.empty()) {
    thread_pool_thread* worker = *pool.idle.begin();
    pool.idle.erase(pool.idle.begin());
    worker->hand_over(job);
    return;
  }

  if (pool.workers < pool.max_workers) {
    auto* worker = new thread_pool_thread(m_state, job);
    try {
      worker->detach(pool.prio);
      ++pool.workers;
      return;
    } catch (...) {
      delete worker;  // never started
      // A running worker will still get to the queue; with none, the caller
      // has to learn that the work cannot run.
      if (pool.workers == 0) throw;
    }
  }

  pool.queue.push_back(job);
}

executor thread_pool::as_executor() const {
  return executor{&thread_pool::post, const_cast<thread_pool*>(this)};
}

void thread_pool::post(void* pool, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  static_cast<thread_pool*>(pool)->execute(runnable{run, del, data});
}

}  // namespace vopa
