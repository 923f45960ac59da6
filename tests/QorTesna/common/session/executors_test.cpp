/*
 * Exercises the session layer's one-time startup and the three executors it hands out. Each case
 * first goes through the shared started() helper, or relies on an earlier case having done so,
 * because the translator and the executors belong to the whole process. The ordering case loads
 * all three pools from one poster thread each and gathers the run order in a shared record, which
 * it reads back once the last job has reported.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/post_job.h"
#include "session/thread_pools.h"
#include "session/translator.h"
#include "session_test_support.h"
#include "support/exception_text.h"

namespace {

using qor_tesna::get_executor;

TEST(session_startup, a_second_startup_is_refused) {
  qor_session_test::test_translator& installed = qor_session_test::started();
  qor_session_test::test_translator other;
  // By now the helper's translator is installed, so this is a second startup whatever argument it
  // gets; a valid object and null fail alike.
  EXPECT_EQ(qor_test::failure_of([&] { qor_tesna::session::startup(&other); }), "startup");
  EXPECT_EQ(qor_test::failure_of([&] { qor_tesna::session::startup(nullptr); }), "startup");
  // The first translator stays.
  EXPECT_EQ(qor_tesna::get_translator(), &installed);
  EXPECT_EQ(qor_tesna::get_translator()->language(), "xx");
}

TEST(session_startup, three_executors_and_no_fourth) {
  qor_session_test::started();
  // A set drops duplicates, so a size of 3 below proves that no two pools share a context.
  std::set<void*> contexts;
  for (auto pool : {qor_tesna::POOL_STATUS, qor_tesna::POOL_CONNECT, qor_tesna::POOL_PLUGINS}) {
    vopa::executor* ex = get_executor(pool);
    ASSERT_NE(ex, nullptr);
    ASSERT_FALSE(ex->empty());
    contexts.insert(ex->ctx);
  }
  EXPECT_EQ(contexts.size(), 3u);
  EXPECT_EQ(get_executor(static_cast<qor_tesna::ThreadPool>(3)), nullptr);
}

// Work posted to one pool runs one item at a time in posting order, also
// while other threads post to the other pools.
TEST(session_executors, each_pool_runs_its_work_in_posting_order_one_at_a_time) {
  qor_session_test::started();
  constexpr int pools = 3;
  constexpr int items = 200;
  struct record {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> order[pools];
    std::atomic<int> running[pools] = {};
    std::atomic<int> overlaps{0};
    int finished = 0;
  } rec;
  struct job {
    record* rec;
    int pool;
    int item;
    void run() {
      // fetch_add returns the count before the addition: 0 for a job alone in its pool, 1 or more
      // if another job of that pool is still before its fetch_sub. The yield widens that window.
      if (rec->running[pool].fetch_add(1) != 0) rec->overlaps.fetch_add(1);
      std::this_thread::yield();
      {
        std::lock_guard<std::mutex> lock(rec->mutex);
        rec->order[pool].push_back(item);
      }
      rec->running[pool].fetch_sub(1);
      // Counted last, after running was lowered, so when finished reaches 3 * 200 = 600 every
      // overlap and every order entry is already recorded.
      std::lock_guard<std::mutex> lock(rec->mutex);
      if (++rec->finished == pools * items) rec->done.notify_all();
    }
  };
  std::vector<std::thread> posters;
  for (int p = 0; p < pools; ++p) {
    posters.emplace_back([&rec, p] {
      vopa::executor* ex = get_executor(static_cast<qor_tesna::ThreadPool>(p));
      for (int i = 0; i < items; ++i) vopa::post_job(*ex, std::make_unique<job>(job{&rec, p, i}));
    });
  }
  // Joining shows only that everything was posted; the jobs may still be running, hence the wait
  // below.
  for (auto& t : posters) t.join();
  std::unique_lock<std::mutex> lock(rec.mutex);
  ASSERT_TRUE(rec.done.wait_for(lock, std::chrono::seconds(60), [&] { return rec.finished == pools * items; }));
  EXPECT_EQ(rec.overlaps.load(), 0);
  for (int p = 0; p < pools; ++p) {
    ASSERT_EQ(rec.order[p].size(), static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) EXPECT_EQ(rec.order[p][i], i);
  }
}

}  // namespace
