#include "runtime/scheduler.h"

#include <limits>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/errlog.h"
#include "runtime/runtime_hooks.h"
#include "runtime/semaphore.h"
#include "runtime/thread.h"
#include "runtime/thread_pool.h"
#include "runtime/time_base.h"

namespace vopa {

namespace {

struct task_entry {
  long long time_arg;
  int kind;
  executor ex;  // empty: runs on the scheduler thread
  runnable job;
  bool running = false;  // taken as due; a run is posted or in progress
  bool cancelled = false;
  long long next_run = 0;
};

// The module's scheduler. Created on first use and never destroyed, because
// the scheduler thread and pool workers may still use it while the process
// exits. Every field is guarded by task_lock().
struct scheduler_state {
  std::unordered_map<long long, task_entry> tasks;
  // {next run time, id} of every task that waits for its time, earliest
  // first and, at one time, in id order. A running task is not in it.
  std::set<std::pair<long long, long long>> index;
  long long last_id = 0;
  semaphore wake{0, 0};
  bool thread_running = false;
  // The thread waits for a time, and whether a wake is already on its way;
  // posting only then keeps the wake count at 0 or 1.
  bool thread_waiting = false;
  bool wake_posted = false;
};

scheduler_state& state() {
  static scheduler_state* const s = new scheduler_state;
  return *s;
}

long long saturating_add(long long a, long long b) {
  long long sum;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  return sum;
}

void call_run(const runnable& job) {
  try {
    if (job.run) job.run(job.data);
  } catch (...) {
  }
}

void call_del(const runnable& job) {
  try {
    if (job.del) job.del(job.data);
  } catch (...) {
  }
}

void scheduler_loop();

class scheduler_thread : public thread {
 public:
  scheduler_thread() : thread(true, "", 0) {}
  void run() override { scheduler_loop(); }
};

// Under task_lock(): starts the scheduler thread unless one runs. It waits
// for the lock before it looks at the index.
void ensure_scheduler_thread(scheduler_state& s) {
  if (s.thread_running) return;
  auto* t = new scheduler_thread;
  try {
    t->detach(thread::normal);
  } catch (...) {
    delete t;  // never started
    throw;
  }
  s.thread_running = true;
}

// Under task_lock(): makes a waiting scheduler thread read the index and the
// clock again.
void wake_scheduler(scheduler_state& s) {
  if (!s.thread_waiting || s.wake_posted) return;
  s.wake_posted = true;
  s.wake.post();
}

// Under task_lock(): files the task under its next run time, makes sure a
// scheduler thread will see it, and wakes that thread to recompute its wait.
void add_to_index(scheduler_state& s, long long id, long long when) {
  s.tasks.at(id).next_run = when;
  const auto filed = s.index.emplace(when, id).first;
  try {
    ensure_scheduler_thread(s);
  } catch (...) {
    s.index.erase(filed);
    throw;
  }
  wake_scheduler(s);
}

// Performs one due run of a task, on the scheduler thread or on the task's
// executor. With `execute` false the executor has discarded the run, which
// ends the task like a cancel.
//
// From being taken as due until this function ends or refiles it, only this
// function may remove a task (a cancel just marks it), and entries of the
// table keep their address, so the entry is used without looking it up.
void perform_task(long long id, task_entry& t, bool execute) {
  scheduler_state& s = state();
  const runnable job = t.job;  // never changes after scheduling
  {
    rec_lock hold(task_lock());
    if (t.cancelled || !execute) {
      s.tasks.erase(id);
      hold.unlock();
      call_del(job);
      return;
    }
  }

  call_run(job);

  bool ended = false;
  bool restart_failed = false;
  {
    rec_lock hold(task_lock());
    if (t.cancelled || t.kind == schedule_once) {
      s.tasks.erase(id);
      ended = true;
    } else {
      t.running = false;
      try {
        add_to_index(s, id, saturating_add(relative_time(), t.time_arg));
      } catch (...) {
        // The task stays filed; the next schedule starts a thread for it.
        restart_failed = true;
      }
    }
  }
  if (ended) call_del(job);
  if (restart_failed) {
    try {
      errlog("scheduler").log(0, "cannot start the scheduler thread; a periodic task waits");
    } catch (...) {
    }
  }
}

struct due_task {
  long long id;
  task_entry* entry;
};

// The runnable posted to a task's executor for one run.
struct posted_run {
  due_task task;
  bool ran = false;

  static void run(void* data) {
    auto* self = static_cast<posted_run*>(data);
    self->ran = true;
    perform_task(self->task.id, *self->task.entry, true);
  }
  static void del(void* data) {
    auto* self = static_cast<posted_run*>(data);
    if (!self->ran) perform_task(self->task.id, *self->task.entry, false);
    delete self;
  }
};

void dispatch(const due_task& task) {
  const executor ex = task.entry->ex;  // never changes after scheduling
  if (ex.empty()) {
    perform_task(task.id, *task.entry, true);
    return;
  }
  posted_run* run = nullptr;
  try {
    run = new posted_run{task};
    ex.post(ex.ctx, &posted_run::run, &posted_run::del, run);
  } catch (...) {
    // An executor that throws has not taken the run.
    delete run;
    perform_task(task.id, *task.entry, false);
  }
}

// Under task_lock(): takes every task of the earliest time when that time is
// due. Otherwise returns how long to wait for it, or -1 when no task waits at
// all.
long long take_due(scheduler_state& s, std::vector<due_task>& due) {
  if (s.index.empty()) return -1;
  const long long earliest = s.index.begin()->first;
  const long long now = relative_time();
  if (earliest > now) return earliest - now;
  auto it = s.index.begin();
  for (; it != s.index.end() && it->first == earliest; ++it) {
    task_entry& t = s.tasks.at(it->second);
    t.running = true;
    due.push_back(due_task{it->second, &t});
  }
  s.index.erase(s.index.begin(), it);
  return 0;
}

void scheduler_loop() {
  scheduler_state& s = state();
  std::vector<due_task> due;
  try {
    for (;;) {
      due.clear();
      long long wait;
      {
        rec_lock hold(task_lock());
        s.thread_waiting = false;
        s.wake_posted = false;
        wait = take_due(s, due);
        if (wait < 0) {
          s.thread_running = false;
          return;
        }
        s.thread_waiting = due.empty();
      }
      if (due.empty()) {
        // A schedule or a cancel wakes the wait early, since the earliest
        // time may have changed; the clock is read again on every pass.
        s.wake.wait_ms(wait);
        continue;
      }
      for (const due_task& task : due) dispatch(task);
    }
  } catch (...) {
    // Only a failing clock or semaphore gets here. Let the next schedule
    // start a fresh thread rather than leave the flag set for ever.
    rec_lock hold(task_lock());
    s.thread_running = false;
    s.thread_waiting = false;
  }
}

long long schedule_local(long long* id_out, long long time, int kind, const executor& ex,
                         const runnable& job) {
  scheduler_state& s = state();
  rec_lock hold(task_lock());
  const long long id = ++s.last_id;
  task_entry& t = s.tasks[id];
  t.time_arg = time;
  t.kind = kind;
  t.ex = ex;
  t.job = job;

  long long when;
  switch (kind) {
    case schedule_once:
      when = time;
      break;
    case schedule_periodic:
      when = saturating_add(relative_time(), time);
      break;
    case schedule_periodic_now:
      when = 0;
      break;
    default:
      // Stored, never due; only a cancel ends it.
      if (id_out) *id_out = id;
      return id;
  }
  try {
    add_to_index(s, id, when);
  } catch (...) {
    s.tasks.erase(id);
    throw;
  }
  if (id_out) *id_out = id;
  return id;
}

}  // namespace

long long schedule_task_executor(long long* id_out, long long time, schedule_task_time kind,
                                 const executor& ex, const runnable& job) {
  if (x_schedule_task_executor2) {
    long long id = 0;
    long long* out = id_out ? id_out : &id;
    x_schedule_task_executor2(out, time, kind, ex.post, ex.ctx, job.run, job.del, job.data);
    return *out;
  }
  if (x_schedule_task_executor) {
    const long long id =
        x_schedule_task_executor(time, kind, ex.post, ex.ctx, job.run, job.del, job.data);
    if (id_out) *id_out = id;
    return id;
  }
  return schedule_local(id_out, time, kind, ex, job);
}

long long schedule_task_executor(long long time, schedule_task_time kind, const executor& ex,
                                 const runnable& job) {
  return schedule_task_executor(nullptr, time, kind, ex, job);
}

long long schedule_task(long long* id_out, long long time, schedule_task_time kind, bool on_pool,
                        const runnable& job) {
  if (x_schedule_task2) {
    long long id = 0;
    long long* out = id_out ? id_out : &id;
    x_schedule_task2(out, time, kind, on_pool ? 1 : 0, job.run, job.del, job.data);
    return *out;
  }
  if (x_schedule_task) {
    const long long id = x_schedule_task(time, kind, on_pool ? 1 : 0, job.run, job.del, job.data);
    if (id_out) *id_out = id;
    return id;
  }
  return schedule_local(id_out, time, kind, on_pool ? scheduler_pool() : executor{}, job);
}

long long schedule_task(long long time, schedule_task_time kind, bool on_pool, const runnable& job) {
  return schedule_task(nullptr, time, kind, on_pool, job);
}

void cancel_task(long long id) {
  if (x_cancel_task) {
    x_cancel_task(id);
    return;
  }
  if (id < 1) return;

  scheduler_state& s = state();
  runnable job;
  {
    rec_lock hold(task_lock());
    auto it = s.tasks.find(id);
    if (it == s.tasks.end()) return;
    task_entry& t = it->second;
    if (t.running) {
      // Its run, or the executor's discarding of it, ends the task.
      t.cancelled = true;
      return;
    }
    s.index.erase({t.next_run, id});  // a kind that never runs is not filed
    job = t.job;
    s.tasks.erase(it);
    wake_scheduler(s);
  }
  call_del(job);
}

executor scheduler_pool() {
  static thread_pool* const pool = new thread_pool(2147483647, 5000, thread::normal);
  return pool->as_executor();
}

rec_mutex& task_lock() {
  static rec_mutex* const mutex = new rec_mutex;
  return *mutex;
}

}  // namespace vopa
