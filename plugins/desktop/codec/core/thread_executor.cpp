/*
 * Runs posted jobs in order on a thread of its own. execute adds to a queue under the lock, and
 * run takes the whole queue at once and works through it unlocked. When the queue is empty, run
 * publishes its semaphore in m_waiting, and the next execute or shutdown posts it and clears the
 * pointer, so each wait gets one post.
 */
#include "core/thread_executor.h"

#include "base/exception.h"
#include "log/fmt_dbg.h"
#include "runtime/notify_sink.h"

namespace jorm {

namespace {

constexpr const char* area = "jorm_executor";

}  // namespace

thread_executor::thread_executor() : vopa::thread(false, "", 0) { detach(normal); }

thread_executor::~thread_executor() {
  // join waits for run to return, which it does only after shutdown has cleared m_running.
  shutdown();
  join();
}

vopa::executor thread_executor::executor() { return vopa::executor{&thread_executor::post, this}; }

void thread_executor::post(void* self, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  static_cast<thread_executor*>(self)->execute(run, del, data);
}

void thread_executor::execute(vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  vopa::rec_lock hold(m_lock);
  if (m_running) {
    m_queue.push_back(vopa::runnable{run, del, data});
    if (m_waiting != nullptr) {
      m_waiting->post();
      m_waiting = nullptr;
    }
    return;
  }
  hold.unlock();
  vopa::errlog(area).log(0, "not running any more");
  throw vopa::exception::function("execute");
}

void thread_executor::shutdown() {
  vopa::rec_lock hold(m_lock);
  m_running = false;
  if (m_waiting != nullptr) {
    m_waiting->post();
    m_waiting = nullptr;
  }
}

void thread_executor::join() { synchronize(); }

void thread_executor::run() {
  vopa::fmt_dbg log(area);
  bool wait = false;
  std::vector<vopa::runnable> jobs;
  for (;;) {
    if (wait) m_wake.wait();
    {
      vopa::rec_lock hold(m_lock);
      jobs.clear();
      // Leaves the queue empty for new jobs, so a running job can post another without waiting for
      // the lock.
      jobs.swap(m_queue);
      // Both conditions are needed: jobs accepted before shutdown still run.
      if (!m_running && jobs.empty()) {
        hold.unlock();
        log.log(0, "exiting");
        return;
      }
      wait = jobs.empty();
      if (wait) m_waiting = &m_wake;
    }
    for (const vopa::runnable& job : jobs) {
      try {
        if (job.run != nullptr) job.run(job.data);
      } catch (const vopa::exception& e) {
        log.fmt_verbose("exc: %1%", e.description());
      } catch (...) {
        log.log(0, "exc: na");
      }
      // Runs whether or not the job threw, so its data is still released.
      if (job.del != nullptr) vopa::notify_sink(area, [&] { job.del(job.data); });
    }
  }
}

}  // namespace jorm
