/*
 * Collects runnables under the lock and runs them on whichever thread calls execute_tasks(), or in
 * the destructor.
 */
#include "runtime/piggyback_executor.h"

namespace vopa {

piggyback_executor::~piggyback_executor() {
  {
    rec_lock lock(m_lock);
    m_closing = true;
  }
  execute_tasks();
}

void piggyback_executor::execute(const runnable& r) {
  bool wake;
  {
    rec_lock lock(m_lock);
    m_queue.push_back(r);
    // A runnable run by the destructor may post again; wake_up() is pure virtual by then, and the
    // drain loop takes the new entry anyway.
    wake = !m_closing;
  }
  if (wake) wake_up();
}

void piggyback_executor::execute_tasks() {
  for (;;) {
    runnable next{};
    {
      rec_lock lock(m_lock);
      if (m_queue.empty()) return;
      next = m_queue.front();
      m_queue.pop_front();
    }
    execute_runnable(next);
  }
}

void piggyback_executor::post(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  static_cast<piggyback_executor*>(ctx)->execute(runnable{run, del, data});
}

}  // namespace vopa
