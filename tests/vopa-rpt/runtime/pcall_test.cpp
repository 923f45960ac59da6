/*
 * Tests pcall_ and pcallm_, which turn a call into a task that waits for its future arguments,
 * runs on an executor and puts the result or the exception into a future. With the immediate
 * executor the call runs inside the set or set_exception that makes it ready, so its effect can be
 * checked on the next line. A manual_executor holds the work back until told, and test_workers
 * moves it to another thread. The live task count shows whether a task has been freed.
 */
#include "runtime/pcall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/exception.h"
#include "runtime/live_counters.h"
#include "runtime/refc_obj.h"
#include "manual_executor.h"
#include "test_workers.h"

namespace {

// Does not wait: a future still pending gives the text ":Error in 'get'", which the tests use to
// show that a call has not run yet.
std::string outcome(const vopa::fut<int>& f) {
  try {
    return std::to_string(f.get());
  } catch (const vopa::exception& e) {
    return e.what();
  }
}

class PcallTest : public testing::Test {
 protected:
  int live_tasks() const { return vopa::g_ptask_counter.load() - m_tasks_before; }

  int calls = 0;
  const vopa::executor now = vopa::executor::immediate();

 private:
  // Read while the fixture is built, before the test body makes a task, so live_tasks starts at 0.
  int m_tasks_before = vopa::g_ptask_counter.load();
};

TEST_F(PcallTest, RunsOnceAfterBothDependenciesAreSet) {
  vopa::fut<int> a, b;
  auto add = [this](int x, int y) {
    ++calls;
    return x + y;
  };
  vopa::fut<int> sum = vopa::pcall_(now, add, a, b);
  EXPECT_EQ(live_tasks(), 1);
  a.set(2);
  // One of two dependencies is not enough to start the call.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(outcome(sum), ":Error in 'get'");
  b.set(3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sum.get(), 5);
  EXPECT_EQ(live_tasks(), 0);
}

TEST_F(PcallTest, FailureOfTheSecondDependencyRunsAtOnceAndIgnoresTheFirstLater) {
  vopa::fut<int> a, b;
  vopa::fut<int> sum = vopa::pcall_(
      now,
      [this](int x, int y) {
        ++calls;
        return x + y;
      },
      a, b);
  b.set_exception(vopa::exception("b broke"));
  // The task did not wait for a: it has run and is gone.
  EXPECT_EQ(live_tasks(), 0);
  EXPECT_EQ(outcome(sum), "b broke");
  // The task's subscription to a is gone with it; a stale one would call
  // into the deleted task here.
  a.set(1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(outcome(sum), "b broke");
}

TEST_F(PcallTest, ResolvedDependenciesAndPlainArgumentsRunAtOnce) {
  vopa::fut<std::string> name;
  name.set("disk");
  vopa::fut<int> n = vopa::pcall_(
      now, [](const std::string& s, int k) { return static_cast<int>(s.size()) * k; }, name, 10);
  // The 4 letters of "disk" times the plain argument 10.
  EXPECT_EQ(n.get(), 40);

  // The first failed argument, in argument order, decides.
  vopa::fut<int> first, second;
  first.set_exception(vopa::exception("first"));
  second.set_exception(vopa::exception("second"));
  vopa::fut<int> r = vopa::pcall_(
      now,
      [this](int, int) {
        ++calls;
        return 0;
      },
      second, first);
  // The future named second is passed as the first argument, so its exception wins although the
  // other one failed earlier.
  EXPECT_EQ(outcome(r), "second");
  EXPECT_EQ(calls, 0);
}

TEST_F(PcallTest, ResultsAndExceptionsOfTheCall) {
  struct case_row {
    const char* name;
    vopa::fut<int> result;
    std::string expected;
  };
  // The calls run while this table is being built, so the futures are already resolved when the
  // loop reads them.
  const case_row cases[] = {
      {"value", vopa::pcall_(now, [] { return 3; }), "3"},
      {"nothing returned gives 1", vopa::pcall_(now, [](int) {}, 5), "1"},
      {"vopa::exception is kept",
       vopa::pcall_(now, []() -> int { throw vopa::exception::function("open"); }),
       ":Error in 'open'"},
      {"other exceptions become a default one",
       vopa::pcall_(now, []() -> int { throw std::runtime_error("x"); }), ":"},
  };
  for (const case_row& c : cases) EXPECT_EQ(outcome(c.result), c.expected) << c.name;
  EXPECT_EQ(live_tasks(), 0);
}

TEST_F(PcallTest, EmptyExecutorIsRefusedBeforeAnythingIsSubscribed) {
  vopa::fut<int> a;
  try {
    vopa::pcall_(vopa::executor{}, [](int) {}, a);
    FAIL() << "an empty executor must be refused";
  } catch (const vopa::exception& e) {
    // The error names ptask_void, so the refusal comes from building the task and not from a later
    // attempt to post it.
    EXPECT_STREQ(e.what(), ":Error in 'ptask_void'");
  }
  EXPECT_EQ(live_tasks(), 0);
  a.set(1);  // no subscription of a freed task is left behind
}

TEST_F(PcallTest, RunsOnItsExecutor) {
  vopa_test::test_workers workers(1);
  const std::thread::id caller = std::this_thread::get_id();
  vopa::fut<int> a;
  vopa::fut<bool> elsewhere =
      vopa::pcall_(workers.executor(), [caller](int) { return std::this_thread::get_id() != caller; }, a);
  a.set(1);
  // The result comes from the worker thread, so the test has to wait with sync; get would throw
  // while it is pending.
  EXPECT_TRUE(elsewhere.sync(-1));
}

TEST_F(PcallTest, MemberCallKeepsTheObjectUntilTheTaskHasRun) {
  struct target : public virtual vopa::refc_obj_class {
    explicit target(std::atomic<int>* deaths) : deaths(deaths) {}
    ~target() override { ++*deaths; }
    int times(int k) const { return base * k; }
    void bump() { ++base; }
    std::atomic<int>* deaths;
    int base = 6;
  };
  std::atomic<int> deaths = 0;
  vopa_test::manual_executor later;
  vopa::fut<int> r;
  {
    vopa::refc_obj<target> obj(new target(&deaths));
    vopa::fut<int> bumped = vopa::pcallm_(later, obj, &target::bump);
    vopa::fut<int> k;
    // Waits for k, so it is posted after the bump task, which had nothing to wait for.
    r = vopa::pcallm_(later, obj, &target::times, k);
    k.set(7);
    EXPECT_EQ(outcome(bumped), ":Error in 'get'");
  }
  // The handle obj is gone by now; the references held by the two waiting tasks keep the target
  // alive.
  EXPECT_EQ(deaths, 0);
  // One wake-up for each of the two posted tasks.
  EXPECT_EQ(later.wake_ups, 2);
  later.execute_tasks();
  // The tasks run in posting order: bump raises base from 6 to 7, then times gives 7 * 7 = 49. The
  // other order would give 42.
  EXPECT_EQ(r.get(), 49);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(live_tasks(), 0);
}

// The named forms are the tasks pcall_ and pcallm_ build: made by hand, they
// wait for their future arguments and set their result the same way.
TEST_F(PcallTest, NamedTaskFormsCallFunctionsAndMembers) {
  struct account : public virtual vopa::refc_obj_class {
    int deposit(int amount, int fee) { return balance += amount - fee; }
    int balance = 100;
  };
  auto sum3 = [](int a, int b, int c) { return a + b + c; };
  using sum_task = vopa::pcalltask3<int, decltype(sum3), int, vopa::fut<int>, int>;
  using handle = vopa::refc_obj<account>;
  using deposit_task = vopa::pcallmtask2<int, handle, int (account::*)(int, int), vopa::fut<int>, int>;

  vopa::fut<int> middle;
  // Returns the future of the new task. Nothing here deletes the task; the final live count shows
  // that it is freed once it has run.
  vopa::fut<int> sum = vopa::ptask_return(new sum_task(now, sum3, 1, middle, 3));
  handle acct(new account);
  vopa::fut<int> amount;
  vopa::fut<int> balance = vopa::ptask_return(
      new deposit_task(now, vopa::pcall_detail::member_call<handle, int (account::*)(int, int)>{
                                acct, &account::deposit},
                       amount, 2));
  // Both tasks are waiting, each for its one future argument.
  EXPECT_EQ(live_tasks(), 2);
  middle.set(20);
  amount.set_exception(vopa::exception("no funds"));
  // 1 + 20 + 3, with the plain arguments kept in their places around the future.
  EXPECT_EQ(sum.get(), 24);
  EXPECT_EQ(outcome(balance), "no funds");
  // The failed amount went straight to the result without calling deposit, so the balance is
  // untouched.
  EXPECT_EQ(acct->balance, 100);
  EXPECT_EQ(live_tasks(), 0);
}

}  // namespace
