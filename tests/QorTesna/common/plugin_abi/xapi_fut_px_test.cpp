/*
 * Exercises vopa::px, which carries the outcome of one future into another that is reached through
 * a plugin view. With a complete source and an immediate executor the target is filled before the
 * call returns; with a pending source the copy becomes a task that is posted once the source
 * completes. held_executor makes the gap between the two visible, because the target stays pending
 * until the test runs the queue.
 */
#include "plugin_abi/xapi_fut_px.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "base/exception.h"
#include "json/element.h"
#include "runtime/executor.h"
#include "runtime/fut.h"
#include "probe_values.h"

namespace {

using qorjson::element;
using future = vopa::fut<element>;
using view = xapi_fut<element>;

using probe_values::outcome;

// An executor that keeps what is posted until the test runs it.
struct held_executor {
  std::deque<vopa::runnable> jobs;
  static void post(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
    static_cast<held_executor*>(ctx)->jobs.push_back(vopa::runnable{run, del, data});
  }
  vopa::executor executor() { return vopa::executor{&post, this}; }
  void run_all() {
    while (!jobs.empty()) {
      // The job leaves the queue before it runs, so a job that posts another one finds the queue
      // consistent, and this loop picks up the new job too.
      vopa::runnable r = jobs.front();
      jobs.pop_front();
      vopa::execute_runnable(r);
    }
  }
  // Jobs left by a test that stopped early at an ASSERT are still run here.
  ~held_executor() { run_all(); }
};

TEST(VopaPx, ACompleteSourceIsCopiedDuringTheCallOnAnImmediateExecutor) {
  future value_source;
  element seven;
  seven.make_number() = 7;
  value_source.set(seven);
  future failed_source;
  failed_source.set_exception(vopa::exception("broken"));
  for (const future* source : {&value_source, &failed_source}) {
    future target;
    vopa::px(vopa::executor::immediate(), view(&target), *source);
    EXPECT_EQ(outcome(target), source == &value_source ? "value 7" : "failed broken");
  }
}

TEST(VopaPx, APendingSourceIsCopiedByATaskOnTheExecutorAfterItCompletes) {
  for (const bool fails : {false, true}) {
    held_executor ex;
    future source;
    future target;
    vopa::px(ex.executor(), view(&target), source);
    EXPECT_TRUE(ex.jobs.empty());
    if (fails) {
      source.set_exception(vopa::exception("late"));
    } else {
      source.set(element());
    }
    EXPECT_EQ(outcome(target), "pending");
    ASSERT_EQ(ex.jobs.size(), 1u);
    ex.run_all();
    EXPECT_EQ(outcome(target), fails ? "failed late" : "value null");
  }
}

TEST(VopaPx, TheTaskKeepsItsOwnReferencesOnceTheCallersDropTheirs) {
  held_executor ex;
  future target;
  {
    future source;
    vopa::px(ex.executor(), view(&target), source);
    element text;
    text.make_string() = "kept";
    source.set(text);
  }
  // The local source is gone by now, so the value can arrive only through a reference that the
  // queued job holds itself.
  ex.run_all();
  EXPECT_EQ(outcome(target), "value \"kept\"");
}

}  // namespace
