/*
 * Checks the per-thread records that watchdog_records() returns. A timeout_section puts its name
 * on the calling thread's stack while it is in scope, and prevent_timeout() stores a deadline in
 * the same record. The tests read the records back by thread id, before, inside and after the
 * scopes.
 */
#include "watchdog/timeout_section.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/time_base.h"

namespace {

using sections = std::vector<std::string>;

// The calling thread's section stack; empty when it has no section record.
sections my_sections() {
  const auto records = vopa::watchdog_records();
  const auto mine = records.find(pthread_self());
  return mine == records.end() ? sections{} : mine->second.sections;
}

// False both for a thread without a record and for one whose record has an empty stack, such as
// one holding only a deadline.
bool has_section_record(pthread_t thread) {
  const auto records = vopa::watchdog_records();
  const auto found = records.find(thread);
  return found != records.end() && !found->second.sections.empty();
}

TEST(TimeoutSection, NestedSectionsPopInReverseAndTheOutermostRemovesTheRecord) {
  ASSERT_FALSE(has_section_record(pthread_self()));
  {
    vopa::timeout_section outer("rptModule::run");
    EXPECT_EQ(my_sections(), (sections{"rptModule::run"}));
    {
      vopa::timeout_section inner("select");
      EXPECT_EQ(my_sections(), (sections{"rptModule::run", "select"}));
    }
    EXPECT_EQ(my_sections(), (sections{"rptModule::run"}));
  }
  // Stricter than has_section_record(): the record itself must be gone, not just its sections.
  EXPECT_FALSE(vopa::watchdog_records().contains(pthread_self()));
}

TEST(TimeoutSection, EachThreadKeepsItsOwnStack) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool leave = false;
  pthread_t other{};

  vopa::timeout_section mine("main loop");
  std::thread worker([&] {
    vopa::timeout_section theirs("worker loop");
    // The section is entered before `entered` is set, and the wait keeps it open until `leave`, so
    // the main thread reads the records while both stacks exist.
    std::unique_lock<std::mutex> hold(mutex);
    other = pthread_self();
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return leave; });
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return entered; });
  }
  const auto records = vopa::watchdog_records();
  EXPECT_EQ(records.at(pthread_self()).sections, (sections{"main loop"}));
  EXPECT_EQ(records.at(other).sections, (sections{"worker loop"}));
  {
    std::lock_guard<std::mutex> hold(mutex);
    leave = true;
  }
  changed.notify_all();
  worker.join();

  // join() guarantees that the worker's section has been destroyed; its id serves only as a lookup
  // key here.
  EXPECT_FALSE(has_section_record(other));
  EXPECT_EQ(my_sections(), (sections{"main loop"}));
}

TEST(TimeoutSection, PreventTimeoutSetsTheDeadlineOnTheRelativeClock) {
  const long before = vopa::relative_time_t();
  vopa::prevent_timeout(30);
  const long after = vopa::relative_time_t();

  const auto record = vopa::watchdog_records().at(pthread_self());
  ASSERT_TRUE(record.deadline.has_value());
  // The clock may tick during the call, so the deadline is bracketed: with readings of 100 and 101
  // it must lie from 130 to 131.
  EXPECT_GE(*record.deadline, before + 30);
  EXPECT_LE(*record.deadline, after + 30);

  // Leaving a section keeps the deadline; a later call replaces it.
  { vopa::timeout_section section("work"); }
  EXPECT_EQ(vopa::watchdog_records().at(pthread_self()).deadline, record.deadline);
  // Zero moves the deadline back to the present, which shows that a later call can also shorten
  // it.
  vopa::prevent_timeout(0);
  EXPECT_LE(*vopa::watchdog_records().at(pthread_self()).deadline, vopa::relative_time_t());
}

}  // namespace
