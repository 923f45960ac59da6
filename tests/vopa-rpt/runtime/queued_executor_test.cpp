/*
 * Checks a queue that serializes work over another executor: it refuses an empty target, keeps one
 * drain posted for the work that waits, runs in posting order and carries on after a throw. The
 * single-threaded cases drive the target by hand, so wake_ups counts the drains. The threaded case
 * runs over a pool, where order and exclusion could really break.
 */
#include "runtime/queued_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/fut.h"
#include "runtime/pcall.h"
#include "manual_executor.h"
#include "test_workers.h"

namespace {

TEST(QueuedExecutor, RefusesAnEmptyTarget) {
  try {
    vopa::queued_executor q{vopa::executor{}};
    FAIL() << "an empty target must be refused";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'queued_executor'");
  }
}

TEST(QueuedExecutor, OneDrainAtATimeWithTheTarget) {
  vopa_test::manual_executor target;
  vopa::queued_executor q(target);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    vopa::pcall_(q, [&order, i] { order.push_back(i); });
  EXPECT_EQ(target.wake_ups, 1) << "one drain carries the whole queue";
  target.execute_tasks();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  vopa::pcall_(q, [&order] { order.push_back(3); });
  EXPECT_EQ(target.wake_ups, 2) << "an idle queue posts a new drain";
  target.execute_tasks();
  EXPECT_EQ(order.size(), 4u);
}

// Two threads post to one queue over a pool of four workers. Each post takes
// its sequence number and posts under one mutex, so the posting order is
// known; the runs must follow it exactly and never overlap.
TEST(QueuedExecutor, PostsFromTwoThreadsRunOneAtATimeInPostingOrder) {
  constexpr int per_thread = 5000;
  // A plain vector without a lock of its own: it relies on the queue never running two runnables
  // at once.
  std::vector<int> ran;
  std::atomic<bool> busy = false;
  std::atomic<int> overlaps = 0;
  vopa::fut<int> all_done;
  {
    vopa_test::test_workers workers(4);
    vopa::queued_executor q(workers.executor());
    std::mutex posting;
    int next = 0;
    // Holds back both producers until each has started, so that their posts compete.
    std::latch start(2);
    auto producer = [&] {
      start.arrive_and_wait();
      for (int i = 0; i < per_thread; ++i) {
        std::lock_guard<std::mutex> hold(posting);
        const int seq = next++;
        vopa::pcall_(q, [&, seq] {
          // exchange returns the old flag, so true means another run was still between this line
          // and the reset below.
          if (busy.exchange(true)) ++overlaps;
          ran.push_back(seq);
          busy = false;
          // With 2 * 5000 posts the last number is 9999. If the order holds it runs last, so it
          // marks the end of the work; the wait below keeps the queue and the workers in scope
          // until then.
          if (seq == 2 * per_thread - 1) all_done.set(1);
        });
      }
    };
    std::thread t1(producer), t2(producer);
    t1.join();
    t2.join();
    all_done.sync(-1);
  }
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(2 * per_thread));
  for (int i = 0; i < 2 * per_thread; ++i) ASSERT_EQ(ran[i], i);
}

TEST(QueuedExecutor, ThrowingRunnableIsDeletedAndTheQueueGoesOn) {
  vopa_test::manual_executor target;
  vopa::queued_executor q(target);
  std::vector<const char*> log;
  struct job {
    job(std::vector<const char*>* log, bool fail) : log(log), fail(fail) {}
    std::vector<const char*>* log;
    bool fail;
    void run() {
      log->push_back("run");
      if (fail) throw vopa::exception("boom");
    }
    ~job() { log->push_back("del"); }
  };
  q.execute(vopa::runnable_f(std::make_unique<job>(&log, true)));
  q.execute(vopa::runnable_f(std::make_unique<job>(&log, false)));
  target.execute_tasks();
  // The first "del" stands before the second "run": a job that threw is freed before the next one
  // starts.
  EXPECT_EQ(log, (std::vector<const char*>{"run", "del", "run", "del"}));
}

}  // namespace
