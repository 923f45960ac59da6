/*
 * Posts go into a shared queue, and the one that finds no drain running sends a drain to the
 * target. The drain takes the whole queue at a time and runs it outside the lock, so runnables can
 * post more.
 */
#include "runtime/queued_executor.h"

#include "base/exception.h"

namespace vopa {

queued_executor::queued_executor(executor target) {
  if (target.empty()) throw exception::function("queued_executor");
  m_data->target = target;
}

queued_executor::shared::~shared() {
  for (const runnable& r : queue) execute_runnable(r);
}

void queued_executor::execute(const runnable& r) const {
  bool start_drain;
  {
    rec_lock lock(m_data->lock);
    m_data->queue.push_back(r);
    start_drain = !m_data->running;
    m_data->running = true;
  }
  // Posted after the lock is released, since the target may run the drain at once. The
  // heap-allocated handle keeps the queue alive until drop_drain deletes it.
  if (start_drain) m_data->target.execute(runnable{&drain, &drop_drain, new handle(m_data)});
}

executor queued_executor::as_executor() const {
  return executor{&post, const_cast<queued_executor*>(this)};
}

void queued_executor::post(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  static_cast<const queued_executor*>(ctx)->execute(runnable{run, del, data});
}

void queued_executor::drain(void* held) {
  shared& d = **static_cast<handle*>(held);
  std::vector<runnable> batch;
  for (;;) {
    {
      rec_lock lock(d.lock);
      // With A and B queued and A posting C, this batch is A, B and the next swap takes C.
      batch.swap(d.queue);
      if (batch.empty()) {
        // Cleared under the lock that saw the queue empty, so a later post starts a new drain.
        d.running = false;
        return;
      }
    }
    for (const runnable& r : batch) execute_runnable(r);
    batch.clear();
  }
}

void queued_executor::drop_drain(void* held) { delete static_cast<handle*>(held); }

}  // namespace vopa
