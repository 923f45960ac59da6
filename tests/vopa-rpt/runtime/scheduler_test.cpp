#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/exception.h"
#include "runtime/semaphore.h"
#include "scheduler_probes.h"

namespace {

using sched_test::driven_clock;
using sched_test::task_probe;
using sched_test::thread_exit_signal;
using sched_test::wait_for;

// The clock starts at 100, so that an absolute time and an interval differ.
class Scheduler : public testing::Test {
 protected:
  driven_clock clock{100};
};

struct kind_case {
  const char* name;
  vopa::schedule_task_time kind;
  long long time;  // for schedule_once: this much after the case's start
  long long first_due;  // after the case's start
  bool periodic;
};

// Each run takes 7 ms of the driven clock, so a periodic task's next run must
// be measured from the end of the previous one.
TEST_F(Scheduler, EachKindRunsAtItsTimes) {
  const kind_case cases[] = {
      {"once at an absolute time", vopa::schedule_once, 150, 150, false},
      {"periodic, first after one interval", vopa::schedule_periodic, 50, 50, true},
      {"periodic, first at once", vopa::schedule_periodic_now, 50, 0, true},
  };
  constexpr long long run_takes = 7;
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    const long long start = clock.time();
    task_probe probe;
    probe.body = [this] { clock.advance(run_takes); };
    const long long time = c.kind == vopa::schedule_once ? start + c.time : c.time;
    const long long id = vopa::schedule_task(time, c.kind, false, probe.job());
    ASSERT_GT(id, 0);

    if (c.first_due > 0) {
      clock.set(start + c.first_due - 1);
      EXPECT_EQ(probe.runs, 0);
    }
    clock.set(start + c.first_due);
    EXPECT_EQ(probe.runs, 1);

    const long long ended = start + c.first_due + run_takes;
    if (c.periodic) {
      clock.set(ended + c.time - 1);
      EXPECT_EQ(probe.runs, 1);
      clock.set(ended + c.time);
      EXPECT_EQ(probe.runs, 2);
      EXPECT_EQ(probe.dels, 0);
      vopa::cancel_task(id);
    } else {
      clock.set(ended + 1000);
      EXPECT_EQ(probe.runs, 1);
    }
    ASSERT_TRUE(wait_for(probe.deleted));
    EXPECT_EQ(probe.dels, 1);
    clock.set(clock.time() + 1000);
  }
}

TEST_F(Scheduler, AThrowingRunKeepsItsPeriodicTaskScheduled) {
  task_probe probe;
  probe.body = [] { throw std::runtime_error("run failed"); };
  const long long id = vopa::schedule_task(10, vopa::schedule_periodic_now, false, probe.job());
  clock.set(100);
  clock.set(110);
  EXPECT_EQ(probe.runs, 2);
  vopa::cancel_task(id);
  ASSERT_TRUE(wait_for(probe.deleted));
  EXPECT_EQ(probe.dels, 1);
}

TEST_F(Scheduler, CancelBeforeTheTaskIsDueDeletesItAtOnce) {
  task_probe probe;
  const long long id = vopa::schedule_task(500, vopa::schedule_once, false, probe.job());
  vopa::cancel_task(id);
  EXPECT_EQ(probe.dels, 1);  // on the cancelling thread, before the call returns
  clock.set(1000);
  EXPECT_EQ(probe.runs, 0);
  vopa::cancel_task(id);
  EXPECT_EQ(probe.dels, 1);
}

TEST_F(Scheduler, CancellingIdsThatNameNoTaskDoesNothing) {
  task_probe probe;
  const long long id = vopa::schedule_task(500, vopa::schedule_once, false, probe.job());
  for (long long other : {0LL, -1LL, id + 1000}) vopa::cancel_task(other);
  EXPECT_EQ(probe.dels, 0);
  clock.set(500);
  EXPECT_EQ(probe.runs, 1);
  ASSERT_TRUE(wait_for(probe.deleted));
}

// Where a task runs: on the scheduler thread or on the scheduler pool.
class SchedulerPlacement : public Scheduler, public testing::WithParamInterface<bool> {};

TEST_P(SchedulerPlacement, CancelWhileRunningLetsTheRunFinishAndDeletesOnce) {
  const bool on_pool = GetParam();
  vopa::semaphore started(0, 0), proceed(0, 0);
  task_probe probe;
  probe.body = [&] {
    started.post();
    ASSERT_TRUE(wait_for(proceed));
  };
  const long long id = vopa::schedule_task(10, vopa::schedule_periodic_now, on_pool, probe.job());
  ASSERT_TRUE(wait_for(started));

  vopa::cancel_task(id);  // must not wait for the run
  EXPECT_EQ(probe.dels, 0);
  proceed.post();
  ASSERT_TRUE(wait_for(probe.ran));
  ASSERT_TRUE(wait_for(probe.deleted));

  clock.set(1000);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.dels, 1);
}

INSTANTIATE_TEST_SUITE_P(OnThreadAndPool, SchedulerPlacement, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SchedulerPool" : "SchedulerThread");
                         });

// Two tasks due at the same time are taken together; the second is cancelled
// while the first still runs, so it was due but has not started.
TEST_F(Scheduler, ACancelledTaskThatWasDueNeverRuns) {
  vopa::semaphore first_started(0, 0), proceed(0, 0);
  task_probe first, second;
  first.body = [&] {
    first_started.post();
    ASSERT_TRUE(wait_for(proceed));
  };
  vopa::schedule_task(200, vopa::schedule_once, false, first.job());
  const long long second_id = vopa::schedule_task(200, vopa::schedule_once, false, second.job());

  clock.advance(100);  // to 200, without waiting for the pass
  vopa::schedule_task(0, vopa::schedule_once, false, vopa::runnable{nullptr, nullptr, nullptr});
  ASSERT_TRUE(wait_for(first_started));
  vopa::cancel_task(second_id);
  EXPECT_EQ(second.dels, 0);
  proceed.post();

  ASSERT_TRUE(wait_for(second.deleted));
  clock.set(300);
  EXPECT_EQ(second.runs, 0);
  EXPECT_EQ(second.dels, 1);
  EXPECT_EQ(first.runs, 1);
}

TEST_F(Scheduler, ATaskMayCancelItselfFromItsRun) {
  long long id = 0;
  task_probe probe;
  probe.body = [&] { vopa::cancel_task(id); };
  // Due at once: the id must be written before the first run can read it.
  vopa::schedule_task(&id, 10, vopa::schedule_periodic_now, false, probe.job());
  ASSERT_TRUE(wait_for(probe.deleted));
  clock.set(1000);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.dels, 1);
}

TEST_F(Scheduler, TheThreadEndsWhenIdleAndANewScheduleStartsAnother) {
  vopa::semaphore first_thread_ended(0, 0), second_thread_ended(0, 0);
  bool second_on_fresh_thread = false;
  task_probe first, second;
  first.body = [&] { thread_exit_signal::arm(first_thread_ended); };
  second.body = [&] { second_on_fresh_thread = thread_exit_signal::arm(second_thread_ended); };

  const long long first_id = vopa::schedule_task(0, vopa::schedule_once, false, first.job());
  ASSERT_TRUE(wait_for(first.deleted));
  ASSERT_TRUE(wait_for(first_thread_ended)) << "the idle scheduler thread did not end";

  const long long second_id = vopa::schedule_task(0, vopa::schedule_once, false, second.job());
  ASSERT_TRUE(wait_for(second.deleted));
  EXPECT_TRUE(second_on_fresh_thread);
  EXPECT_GT(second_id, first_id);
  ASSERT_TRUE(wait_for(second_thread_ended));
}

// An executor that holds what is posted until the test runs or discards it.
class held_executor {
 public:
  vopa::executor get() { return vopa::executor{&post, this}; }

  bool wait_posted() { return wait_for(m_posted); }

  // Runs the oldest held runnable, or only deletes it as an executor that
  // drops its work does.
  void finish_oldest(bool execute) {
    vopa::runnable r;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      ASSERT_FALSE(m_held.empty());
      r = m_held.front();
      m_held.pop_front();
    }
    if (execute)
      vopa::execute_runnable(r);
    else
      r.del(r.data);
  }

 private:
  static void post(void* self, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
    auto* ex = static_cast<held_executor*>(self);
    {
      std::lock_guard<std::mutex> hold(ex->m_mutex);
      ex->m_held.push_back(vopa::runnable{run, del, data});
    }
    ex->m_posted.post();
  }

  std::mutex m_mutex;
  std::deque<vopa::runnable> m_held;
  vopa::semaphore m_posted{0, 0};
};

TEST_F(Scheduler, APeriodicTaskOnAnExecutorFiresAgainAfterTheThreadWentIdle) {
  held_executor ex;
  task_probe probe;
  long long id = 0;
  // Interval 0: due again as soon as it is filed again, with no clock step.
  vopa::schedule_task_executor(&id, 0, vopa::schedule_periodic_now, ex.get(), probe.job());
  ASSERT_TRUE(ex.wait_posted());

  // With the run held, no task waits for its time: the scheduler thread that
  // runs the marker is the last one, and it ends.
  vopa::semaphore scheduler_ended(0, 0);
  task_probe marker;
  marker.body = [&] { thread_exit_signal::arm(scheduler_ended); };
  vopa::schedule_task(0, vopa::schedule_once, false, marker.job());
  ASSERT_TRUE(wait_for(scheduler_ended));

  ex.finish_oldest(true);
  EXPECT_EQ(probe.runs, 1);
  ASSERT_TRUE(ex.wait_posted()) << "the periodic task was not posted again";

  vopa::cancel_task(id);
  ex.finish_oldest(true);  // cancelled while posted: deleted without a run
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.dels, 1);
}

TEST_F(Scheduler, ARunTheExecutorDropsEndsTheTask) {
  held_executor ex;
  task_probe probe;
  const long long id =
      vopa::schedule_task_executor(0, vopa::schedule_periodic_now, ex.get(), probe.job());
  ASSERT_TRUE(ex.wait_posted());
  ex.finish_oldest(false);
  EXPECT_EQ(probe.runs, 0);
  EXPECT_EQ(probe.dels, 1);
  vopa::cancel_task(id);
  EXPECT_EQ(probe.dels, 1);
}

void refuse_post(void*, vopa_api_run_fn, vopa_api_del_fn, void*) {
  throw vopa::exception("executor closed");
}

TEST_F(Scheduler, ARunTheExecutorRefusesEndsTheTask) {
  task_probe probe;
  const long long id = vopa::schedule_task_executor(
      0, vopa::schedule_periodic_now, vopa::executor{&refuse_post, nullptr}, probe.job());
  ASSERT_TRUE(wait_for(probe.deleted));
  clock.set(1000);
  vopa::cancel_task(id);
  EXPECT_EQ(probe.runs, 0);
  EXPECT_EQ(probe.dels, 1);
}

}  // namespace
