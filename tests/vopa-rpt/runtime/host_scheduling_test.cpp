/*
 * Tests task scheduling across a module boundary from both sides. The host_schedule_* adapters,
 * which take a runnable as loose pointers, are first called directly and must run the task in this
 * module. Then the x_ hooks are pointed at fakes that record their arguments in last and return
 * fixed ids, and schedule_task, schedule_task_executor and cancel_task must forward to them. The
 * hooks and the records are globals, so bindings have to be undone before a test that expects
 * local scheduling.
 */
#include "runtime/host_scheduling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "runtime/runtime_hooks.h"
#include "runtime/scheduler.h"
#include "scheduler_probes.h"

namespace {

using sched_test::task_probe;
using sched_test::wait_for;

// An executor that runs at once and counts what it was given.
std::atomic<int> posts{0};
void counting_post(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  // Counted before the runnable runs, so the count is already up when the waiting test sees the
  // probe deleted.
  ++posts;
  EXPECT_EQ(ctx, &posts);
  vopa::execute_runnable(vopa::runnable{run, del, data});
}

struct adapter_case {
  const char* name;
  // True for the entries that are given an executor; posts must then rise by exactly one, and
  // otherwise stay as it was.
  bool on_executor;
  // Schedules a one-shot task due at once; returns the id and stores any id
  // written through the pointer.
  std::function<long long(const vopa::runnable&, long long* written)> schedule;
};

TEST(HostScheduling, TheTableAdaptersScheduleOnThisModule) {
  const adapter_case cases[] = {
      {"entry 6", false,
       [](const vopa::runnable& r, long long*) {
         return vopa::host_schedule_task(0, 0, 1, r.run, r.del, r.data);
       }},
      {"entry 21", false,
       [](const vopa::runnable& r, long long* written) {
         return vopa::host_schedule_task2(written, 0, 0, 0, r.run, r.del, r.data);
       }},
      {"entry 20", true,
       [](const vopa::runnable& r, long long*) {
         return vopa::host_schedule_task_executor(0, 0, &counting_post, &posts, r.run, r.del,
                                                  r.data);
       }},
      {"entry 22", true,
       [](const vopa::runnable& r, long long* written) {
         return vopa::host_schedule_task_executor2(written, 0, 0, &counting_post, &posts, r.run,
                                                   r.del, r.data);
       }},
  };
  for (const adapter_case& c : cases) {
    SCOPED_TRACE(c.name);
    task_probe probe;
    const int posts_before = posts;
    // Marks the id as not written. Entries 6 and 20 have no id pointer and leave it at -1, which
    // skips the comparison below.
    long long written = -1;
    const long long id = c.schedule(probe.job(), &written);
    EXPECT_GT(id, 0);
    if (written != -1) {
      EXPECT_EQ(written, id);
    }
    // Deletion follows the run, so once it is seen the run and post counts can be compared.
    ASSERT_TRUE(wait_for(probe.deleted));
    EXPECT_EQ(probe.runs, 1);
    EXPECT_EQ(posts - posts_before, c.on_executor ? 1 : 0);
  }
}

TEST(HostScheduling, TheCancelEntryCancelsHere) {
  task_probe probe;
  // Taking the address in this type stops compiling if the signature of cancel_task changes.
  void (*entry)(long long) = &vopa::cancel_task;
  const vopa::runnable job = probe.job();
  // The large time keeps the task pending until the cancel, which must delete it before returning
  // and without running it.
  entry(vopa::host_schedule_task(1000000000, 0, 0, job.run, job.del, job.data));
  EXPECT_EQ(probe.dels, 1);
  EXPECT_EQ(probe.runs, 0);
}

// --- a bound copy forwards to the host's entries ---------------------------

struct host_call {
  // Arguments a fake entry received. Those it has no parameter for get a filler: a null id,
  // execute or ctx, and -1 for on_pool.
  std::string entry;
  long long* id;
  long long time;
  int kind;
  int on_pool;
  vopa_api_execute_fn execute;
  void* ctx;
  void* data;
};
host_call last;

// The id a fake returns is its entry number followed by 1, so 61 can come from entry 6 alone and
// 211 from entry 21.
long long fake_task(long long t, int k, int p, vopa_api_run_fn, vopa_api_del_fn, void* d) {
  last = {"6", nullptr, t, k, p, nullptr, nullptr, d};
  return 61;
}
long long fake_task2(long long* id, long long t, int k, int p, vopa_api_run_fn, vopa_api_del_fn,
                     void* d) {
  last = {"21", id, t, k, p, nullptr, nullptr, d};
  *id = 211;
  return 211;
}
long long fake_executor(long long t, int k, vopa_api_execute_fn e, void* c, vopa_api_run_fn,
                        vopa_api_del_fn, void* d) {
  last = {"20", nullptr, t, k, -1, e, c, d};
  return 201;
}
long long fake_executor2(long long* id, long long t, int k, vopa_api_execute_fn e, void* c,
                         vopa_api_run_fn, vopa_api_del_fn, void* d) {
  last = {"22", id, t, k, -1, e, c, d};
  *id = 221;
  return 221;
}
long long cancelled_id = 0;
void fake_cancel(long long id) { cancelled_id = id; }

// Binds the given hooks for the scope of a case.
struct bound_hooks {
  bound_hooks(bool task, bool task2, bool executor, bool executor2) {
    vopa::x_schedule_task = task ? &fake_task : nullptr;
    vopa::x_schedule_task2 = task2 ? &fake_task2 : nullptr;
    vopa::x_schedule_task_executor = executor ? &fake_executor : nullptr;
    vopa::x_schedule_task_executor2 = executor2 ? &fake_executor2 : nullptr;
    // Bound whatever the flags say, because every case ends by cancelling the id it got.
    vopa::x_cancel_task = &fake_cancel;
  }
  // Null hooks make the scheduler work locally again for the tests that follow.
  ~bound_hooks() {
    vopa::x_schedule_task = nullptr;
    vopa::x_schedule_task2 = nullptr;
    vopa::x_schedule_task_executor = nullptr;
    vopa::x_schedule_task_executor2 = nullptr;
    vopa::x_cancel_task = nullptr;
  }
};

struct forward_case {
  const char* name;
  // Which hooks are bound in this case; the others are null.
  bool task, task2, executor, executor2;
  bool schedule_on_executor;
  const char* expected_entry;
  long long expected_id;
};

TEST(HostScheduling, ABoundCopyForwardsToTheHostsEntries) {
  const forward_case cases[] = {
      {"entry 21 preferred", true, true, true, true, false, "21", 211},
      {"entry 6 without 21", true, false, true, true, false, "6", 61},
      {"entry 22 preferred", true, true, true, true, true, "22", 221},
      {"entry 20 without 22", true, true, true, false, true, "20", 201},
  };
  int data = 0;
  // The callbacks can be null because the fakes ignore them; the data pointer alone shows that the
  // runnable came through.
  const vopa::runnable job{nullptr, nullptr, &data};
  const vopa::executor ex{&counting_post, &posts};
  for (const forward_case& c : cases) {
    SCOPED_TRACE(c.name);
    bound_hooks hooks(c.task, c.task2, c.executor, c.executor2);
    // Cleared so that a match cannot be left over from the case before.
    last = {};
    long long id = 0;
    const long long returned =
        c.schedule_on_executor
            ? vopa::schedule_task_executor(&id, 42, vopa::schedule_periodic, ex, job)
            : vopa::schedule_task(&id, 42, vopa::schedule_periodic, true, job);
    EXPECT_EQ(last.entry, c.expected_entry);
    // The id must arrive here even through an entry without an id pointer: in the second case
    // entry 6 just returns 61, and the forwarding code has to store it.
    EXPECT_EQ(id, c.expected_id);
    EXPECT_EQ(returned, c.expected_id);
    EXPECT_EQ(last.time, 42);
    EXPECT_EQ(last.kind, 1);
    EXPECT_EQ(last.data, &data);
    if (c.schedule_on_executor) {
      EXPECT_EQ(last.execute, &counting_post);
      EXPECT_EQ(last.ctx, &posts);
    } else {
      EXPECT_EQ(last.on_pool, 1);
    }
    // The variants with an id pointer get the caller's, to write before a run.
    if (last.id) {
      EXPECT_EQ(last.id, &id);
    }

    vopa::cancel_task(id);
    EXPECT_EQ(cancelled_id, c.expected_id);
  }
}

}  // namespace
