#include "runtime/ptimer.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "runtime/scheduler.h"
#include "scheduler_probes.h"

namespace {

using sched_test::driven_clock;

class Ptimer : public testing::Test {
 protected:
  driven_clock clock{100};
};

bool pending(const vopa::fut<int>& f) {
  try {
    f.get();
    return false;
  } catch (const vopa::exception&) {
    return f.try_exception() == nullptr;
  }
}

TEST_F(Ptimer, IsSetToOneWhenTheClockReachesItsTime) {
  long long id = 0;
  const vopa::fut<int> f = vopa::ptimer(500, &id);
  EXPECT_GT(id, 0);
  clock.set(499);
  EXPECT_TRUE(pending(f));
  clock.set(500);  // the timer runs on the scheduler thread, before the pass ends
  EXPECT_EQ(f.get(), 1);
}

TEST_F(Ptimer, ATimeAlreadyPassedSetsItAtOnce) {
  EXPECT_EQ(vopa::ptimer(50).sync(sched_test::patience_ms), 1);
}

TEST_F(Ptimer, CancellingItFailsTheFutureWithADefaultException) {
  long long id = 0;
  const vopa::fut<int> f = vopa::ptimer(500, &id);
  vopa::cancel_task(id);
  const vopa::exception* e = f.try_exception();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->what(), ":");
  clock.set(1000);
  EXPECT_THROW(f.get(), vopa::exception);
}

// The holder of a timer's future may complete it first; the timer's own
// outcome then has nowhere to go and is dropped.
TEST_F(Ptimer, AFutureCompletedByItsHolderKeepsItsOutcome) {
  long long fired_id = 0, cancelled_id = 0;
  const vopa::fut<int> fired = vopa::ptimer(200, &fired_id);
  const vopa::fut<int> cancelled = vopa::ptimer(200, &cancelled_id);
  fired.set(5);
  cancelled.set(6);
  vopa::cancel_task(cancelled_id);
  clock.set(200);
  EXPECT_EQ(fired.get(), 5);
  EXPECT_EQ(cancelled.get(), 6);
}

}  // namespace
