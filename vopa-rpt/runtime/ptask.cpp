#include "runtime/ptask.h"

namespace vopa {
namespace {

void run_task(void* task) {
  try {
    static_cast<ptask_void*>(task)->run();
  } catch (...) {
  }
}

void delete_task(void* task) { delete static_cast<ptask_void*>(task); }

}  // namespace

ptask_void::ptask_void(const executor& ex) : m_executor(ex) {
  if (m_executor.empty()) throw exception::function("ptask_void");
}

ptask_void::~ptask_void() = default;

void ptask_void::cnt_inc(void* pending_count) {
  static_cast<std::atomic<int32_t>*>(pending_count)->fetch_add(1);
}

void ptask_void::fut_value(void* task) { static_cast<ptask_void*>(task)->dec(); }

void ptask_void::fut_exception(void* task, const char*) {
  // The other dependencies no longer matter: drop their subscriptions (each
  // one removed counts down) so the task runs now and passes the failure on.
  auto* t = static_cast<ptask_void*>(task);
  t->remove_notify();
  t->dec();
}

void ptask_void::dec() {
  if (m_pending.fetch_sub(1) != 1) return;
  m_executor.execute(runnable{&run_task, &delete_task, this});
}

}  // namespace vopa
