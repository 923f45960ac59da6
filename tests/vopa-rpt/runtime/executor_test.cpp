/*
 * Checks how the two callbacks of a runnable, run and del, are called when it goes through an
 * executor or straight to execute_runnable. A journal makes runnables whose callbacks append to
 * its event list and throw on request, so a test can compare the list with the expected order.
 * Jobs point back to their journal, which therefore has to outlive them.
 */
#include "runtime/executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exception.h"

namespace {

// Records what happened to the runnables it makes, in order.
struct journal {
  std::vector<std::string> events;

  struct job {
    journal* j;
    std::string name;
    bool run_throws = false;
    bool del_throws = false;
  };

  vopa::runnable make(std::string name, bool run_throws = false, bool del_throws = false) {
    auto* data = new job{this, std::move(name), run_throws, del_throws};
    return vopa::runnable{&run, &del, data};
  }

  static void run(void* p) {
    auto* jb = static_cast<job*>(p);
    jb->j->events.push_back("run " + jb->name);
    if (jb->run_throws) throw vopa::exception("run failed");
  }
  static void del(void* p) {
    // Takes ownership before anything can throw, so the job is freed even when the throw below
    // leaves this function.
    std::unique_ptr<job> jb(static_cast<job*>(p));
    jb->j->events.push_back("del " + jb->name);
    if (jb->del_throws) throw std::runtime_error("del failed");
  }
};

TEST(Executor, ImmediateRunsThenDeletesOnThePostingThreadSwallowingExceptions) {
  journal j;
  const vopa::executor ex = vopa::executor::immediate();
  ex.execute(j.make("a"));
  ex.execute(j.make("b", true));
  ex.execute(j.make("c", false, true));
  ex.execute(j.make("d", true, true));
  const std::vector<std::string> expected = {"run a", "del a", "run b", "del b",
                                             "run c", "del c", "run d", "del d"};
  EXPECT_EQ(j.events, expected);
}

TEST(Executor, EmptyExecutorRefusesWithoutTakingTheRunnable) {
  journal j;
  const vopa::executor empty{};
  // Holds a raw pointer to a heap job, so after the refusal somebody still has to run it to free
  // it.
  const vopa::runnable r = j.make("kept");
  try {
    empty.execute(r);
    FAIL() << "posting to an empty executor must throw";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'execute'");
  }
  EXPECT_TRUE(j.events.empty());
  vopa::execute_runnable(r);  // still the caller's
  EXPECT_EQ(j.events.size(), 2u);
}

TEST(Executor, RunnableFRunsTheObjectAndDeletesIt) {
  struct work {
    work(int* runs, int* deaths, bool fail) : runs(runs), deaths(deaths), fail(fail) {}
    int* runs;
    int* deaths;
    bool fail;
    void run() {
      ++*runs;
      if (fail) throw vopa::exception("boom");
    }
    ~work() { ++*deaths; }
  };
  int runs = 0, deaths = 0;
  vopa::execute_runnable(vopa::runnable_f(std::make_unique<work>(&runs, &deaths, false)));
  // This object throws from run and must still be destroyed, which brings both counters to 2.
  vopa::execute_runnable(vopa::runnable_f(std::make_unique<work>(&runs, &deaths, true)));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(deaths, 2);
}

}  // namespace
