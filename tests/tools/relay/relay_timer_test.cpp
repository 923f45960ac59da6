// The relay's timer thread: tasks run at their times, the earliest first and
// equal times in the order given, a task may give it more work, new tasks
// are taken while it waits, and the tasks still waiting at its end never
// run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait_until.h"
#include "tools/relay/relay_timer.h"

namespace {

using namespace std::chrono_literals;

class ran_tasks {
 public:
  std::function<void()> task(const std::string& name) {
    return [this, name] {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_names.push_back(name);
    };
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_names;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_names;
};

TEST(ThreadTimer, RunsTheEarliestFirstAndEqualTimesInOrder) {
  ran_tasks ran;
  standin::thread_timer timer;
  timer.after(200ms, ran.task("later"));
  timer.after(0ms, ran.task("first"));
  timer.after(0ms, ran.task("second"));
  timer.after(0ms, [&] { timer.after(0ms, ran.task("given by a task")); });
  ASSERT_TRUE(qor_test::wait_until([&] { return ran.names().size() == 4; }, 20s));
  EXPECT_EQ(ran.names(),
            (std::vector<std::string>{"first", "second", "given by a task", "later"}));
}

// Tasks given while the thread waits for a later one move the waiting
// tasks in memory; the wait must not hold on to where they were.
TEST(ThreadTimer, TakesNewTasksWhileItWaitsForALaterOne) {
  ran_tasks ran;
  standin::thread_timer timer;
  for (int i = 0; i < 2000; ++i) timer.after(1h, ran.task("never"));
  timer.after(0ms, ran.task("soon"));
  ASSERT_TRUE(qor_test::wait_until([&] { return !ran.names().empty(); }, 20s));
  EXPECT_EQ(ran.names(), std::vector<std::string>{"soon"});
}

TEST(ThreadTimer, DropsWhatStillWaitsAtItsEnd) {
  ran_tasks ran;
  const auto began = std::chrono::steady_clock::now();
  {
    standin::thread_timer timer;
    timer.after(0ms, ran.task("due"));
    ASSERT_TRUE(qor_test::wait_until([&] { return !ran.names().empty(); }, 20s));
    timer.after(1h, ran.task("never"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(ran.names(), std::vector<std::string>{"due"});
}

}  // namespace
