#include "ioloop/rpt_module.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/executor.h"
#include "net/net_test_support.h"

namespace {

struct task {
  std::function<void()> body;
  void run() { body(); }
};

void post(std::function<void()> body) {
  rpt_module()->as_executor().execute(vopa::runnable_f(std::make_unique<task>(task{std::move(body)})));
}

// What the posted tasks saw.
struct record {
  net_test::waiter changes;
  int ran = 0;
  std::set<pthread_t> threads;

  void note() {
    changes.update([this] {
      ++ran;
      threads.insert(pthread_self());
    });
  }
  bool wait_for_runs(int n) {
    return changes.wait_for([this, n] { return ran >= n; });
  }
};

TEST(RptModule, CreatedIdleWithoutASelectorThread) {
  init_rptModule(0);
  rptModule* module = rpt_module();
  ASSERT_NE(module, nullptr);
  init_rptModule(0);
  EXPECT_EQ(rpt_module(), module) << "a later call keeps the module";

  // The process's module may have been used by another case by now; a
  // module of its own shows the state after creation.
  rptModule fresh;
  EXPECT_FALSE(fresh.has_selector());
}

TEST(RptModule, FirstPostStartsTheSelectorThatRunsEveryTask) {
  init_rptModule(0);
  record seen;
  post([&seen] { seen.note(); });
  ASSERT_TRUE(seen.wait_for_runs(1));
  EXPECT_TRUE(rpt_module()->has_selector());
  const pthread_t selector_thread = *seen.threads.begin();
  EXPECT_FALSE(pthread_equal(selector_thread, pthread_self()));

  // From several threads, a failing task among them, and a task posted by a
  // task: every one runs, all on the one selector thread.
  constexpr int posters = 4, per_poster = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < posters; ++t) {
    threads.emplace_back([&seen] {
      for (int i = 0; i < per_poster; ++i) {
        post([] { throw vopa::exception("task failed"); });
        post([&seen] { seen.note(); });
      }
    });
  }
  for (std::thread& t : threads) t.join();
  post([&seen] { post([&seen] { seen.note(); }); });

  ASSERT_TRUE(seen.wait_for_runs(1 + posters * per_poster + 1));
  std::lock_guard<std::mutex> hold(seen.changes.mutex());
  EXPECT_EQ(seen.ran, 1 + posters * per_poster + 1);
  EXPECT_EQ(seen.threads, std::set<pthread_t>{selector_thread});
}

}  // namespace
