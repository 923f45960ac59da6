/*
 * Checks the order in which an executor driven by its owner's loop runs and deletes queued
 * runnables. make_step builds runnables whose run and del append to a log owned by the test, so an
 * expected vector fixes the order between steps as well as the delete after a run. A step may also
 * post a follow-up from inside its run.
 */
#include "runtime/piggyback_executor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "manual_executor.h"

namespace {

struct step {
  std::vector<std::string>* log;
  std::string name;
  vopa::executor again{};  // posts one more step from inside run when set
};

vopa::runnable make_step(std::vector<std::string>& log, std::string name,
                         vopa::executor again = {}) {
  auto run = [](void* p) {
    auto* s = static_cast<step*>(p);
    s->log->push_back("run " + s->name);
    // The follow-up gets no executor of its own, so the chain ends after one "+".
    if (!s->again.empty()) s->again.execute(make_step(*s->log, s->name + "+"));
    if (s->name == "fails") throw vopa::exception("boom");
  };
  auto del = [](void* p) {
    auto* s = static_cast<step*>(p);
    s->log->push_back("del " + s->name);
    delete s;
  };
  return vopa::runnable{run, del, new step{&log, std::move(name), again}};
}

TEST(PiggybackExecutor, OwnerLoopRunsTheQueueInOrderIncludingWorkPostedMeanwhile) {
  std::vector<std::string> log;
  vopa_test::manual_executor owner;
  const vopa::executor ex = owner;
  ex.execute(make_step(log, "a", ex));
  ex.execute(make_step(log, "fails"));
  owner.execute(make_step(log, "c"));
  EXPECT_EQ(owner.wake_ups, 3);
  EXPECT_TRUE(log.empty()) << "nothing runs before the owner's loop";

  owner.execute_tasks();
  // "a" posts "a+" while the loop is running, behind "fails" and "c", so it comes last. The throw
  // costs neither the del of "fails" nor the steps behind it.
  const std::vector<std::string> expected = {"run a",     "del a", "run fails", "del fails",
                                             "run c",     "del c", "run a+",    "del a+"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(owner.wake_ups, 4);
}

TEST(PiggybackExecutor, DestructorRunsWhatIsLeft) {
  // Declared before the owner, because the owner's destructor still writes to it.
  std::vector<std::string> log;
  {
    vopa_test::manual_executor owner;
    owner.execute(make_step(log, "left", owner));
  }
  const std::vector<std::string> expected = {"run left", "del left", "run left+", "del left+"};
  EXPECT_EQ(log, expected);
}

}  // namespace
