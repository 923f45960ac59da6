#include "runtime/scoped_timer.h"

#include <memory>
#include <utility>

#include "runtime/scheduler.h"
#include "runtime/time_base.h"

namespace vopa {

scoped_timer::scoped_timer(scoped_timer&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}

scoped_timer& scoped_timer::operator=(scoped_timer&& other) noexcept {
  if (this != &other) {
    cancel();
    m_id = std::exchange(other.m_id, 0);
  }
  return *this;
}

scoped_timer::~scoped_timer() { cancel(); }

void scoped_timer::start(const executor& ex, long long after, std::function<void()> fire) {
  cancel();
  struct fire_job {
    std::function<void()> fire;
    void run() { fire(); }
  };
  runnable job = runnable_f(std::make_unique<fire_job>(fire_job{std::move(fire)}));
  try {
    // The scheduler writes the id before the task can run, and the handle
    // is not touched after that, so a run on another thread may cancel it.
    schedule_task_executor(&m_id, relative_time() + after, schedule_once, ex, job);
  } catch (...) {
    m_id = 0;
    job.del(job.data);
    throw;
  }
}

void scoped_timer::cancel() noexcept {
  if (m_id < 1) return;
  // Cleared first: deleting the callback may destroy the owner of this
  // handle, which must then find nothing left to cancel.
  const long long id = std::exchange(m_id, 0);
  try {
    cancel_task(id);
  } catch (...) {
  }
}

}  // namespace vopa
