#include "runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/semaphore.h"
#include "scheduler_probes.h"

namespace {

using sched_test::task_probe;
using sched_test::thread_exit_signal;
using sched_test::wait_for;

// Long enough that no worker ends during a case by itself.
constexpr long long stay_idle_ms = 600000;

// A probe that notes the thread it ran on and then waits at a shared gate.
struct gated_probe : task_probe {
  std::thread::id ran_on;

  gated_probe(vopa::semaphore& started, vopa::semaphore& gate) {
    body = [this, &started, &gate] {
      ran_on = std::this_thread::get_id();
      started.post();
      ASSERT_TRUE(wait_for(gate));
    };
  }
};

TEST(ThreadPool, RunsNoMoreWorkersThanItsMaximum) {
  vopa::thread_pool pool(2, stay_idle_ms, vopa::thread::normal);
  vopa::semaphore started(0, 0), gate(0, 0);
  gated_probe a(started, gate), b(started, gate), c(started, gate);
  for (gated_probe* p : {&a, &b, &c}) pool.execute(p->job());

  ASSERT_TRUE(wait_for(started));
  ASSERT_TRUE(wait_for(started));
  EXPECT_EQ(a.runs + b.runs + c.runs, 2);
  EXPECT_EQ(c.runs, 0);  // the first two took the two workers

  gate.post();  // one of the first two ends; its worker takes the third
  ASSERT_TRUE(wait_for(started));
  EXPECT_TRUE(c.ran_on == a.ran_on || c.ran_on == b.ran_on)
      << "the third runnable ran on a third worker";

  gate.post();
  gate.post();
  for (gated_probe* p : {&a, &b, &c}) ASSERT_TRUE(wait_for(p->deleted));
}

// One worker at most: everything runs on it, in posting order, through any
// handle or its executor, and a throwing runnable does not stop it.
TEST(ThreadPool, OneWorkerRunsItsQueueInPostingOrder) {
  vopa::thread_pool pool(1, stay_idle_ms, vopa::thread::normal);
  const vopa::thread_pool copy = pool;
  const vopa::executor ex = pool.as_executor();

  vopa::semaphore started(0, 0), gate(0, 0);
  gated_probe first(started, gate);
  pool.execute(first.job());
  ASSERT_TRUE(wait_for(started));  // the one worker is now busy

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  task_probe queued[4];
  for (int i = 0; i < 4; ++i) {
    queued[i].body = [&, i] {
      {
        std::lock_guard<std::mutex> hold(order_mutex);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }
      if (i == 1) throw std::runtime_error("runnable failed");
    };
  }
  pool.execute(queued[0].job());
  copy.execute(queued[1].job());
  ex.execute(queued[2].job());
  pool.execute(queued[3].job());

  gate.post();
  for (task_probe& p : queued) ASSERT_TRUE(wait_for(p.deleted));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  for (const std::thread::id& t : threads) EXPECT_EQ(t, first.ran_on);
}

TEST(ThreadPool, AnIdleWorkerTakesNewWorkInsteadOfANewThread) {
  vopa::thread_pool pool(1, stay_idle_ms, vopa::thread::normal);
  std::thread::id first_on, second_on;
  task_probe first, second;
  first.body = [&] { first_on = std::this_thread::get_id(); };
  second.body = [&] { second_on = std::this_thread::get_id(); };

  pool.execute(first.job());
  ASSERT_TRUE(wait_for(first.deleted));
  pool.execute(second.job());
  ASSERT_TRUE(wait_for(second.deleted));
  EXPECT_EQ(first_on, second_on);
}

// The worker of a one-worker pool ends after its idle time; if it were still
// counted, the next runnable would wait in the queue for ever.
TEST(ThreadPool, AWorkerEndsWhenIdleAndANewPostStartsAnother) {
  vopa::thread_pool pool(1, 1, vopa::thread::normal);
  vopa::semaphore first_ended(0, 0), second_ended(0, 0);
  bool second_on_fresh_thread = false;
  task_probe first, second;
  first.body = [&] { thread_exit_signal::arm(first_ended); };
  second.body = [&] { second_on_fresh_thread = thread_exit_signal::arm(second_ended); };

  pool.execute(first.job());
  ASSERT_TRUE(wait_for(first_ended)) << "the idle worker did not end";

  pool.execute(second.job());
  ASSERT_TRUE(wait_for(second.deleted));
  EXPECT_TRUE(second_on_fresh_thread);
  ASSERT_TRUE(wait_for(second_ended));
}

TEST(ThreadPool, WorkersKeepThePoolAfterTheLastHandleIsGone) {
  vopa::semaphore started(0, 0), gate(0, 0);
  gated_probe busy(started, gate);
  task_probe queued;
  {
    vopa::thread_pool pool(1, stay_idle_ms, vopa::thread::normal);
    pool.execute(busy.job());
    ASSERT_TRUE(wait_for(started));
    pool.execute(queued.job());
  }
  gate.post();
  ASSERT_TRUE(wait_for(queued.deleted));
  EXPECT_EQ(queued.runs, 1);
}

TEST(ThreadPool, AMaximumBelowOneStillRunsWork) {
  vopa::thread_pool pool(0, stay_idle_ms, vopa::thread::normal);
  task_probe probe;
  pool.execute(probe.job());
  ASSERT_TRUE(wait_for(probe.deleted));
  EXPECT_EQ(probe.runs, 1);
}

}  // namespace
