#include "runtime/scoped_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "runtime/executor.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "manual_executor.h"
#include "scheduler_probes.h"

namespace {

using sched_test::driven_clock;
using sched_test::wait_for;

// Counts the runs of the callbacks that capture it and tells when the
// scheduler has deleted the last of them.
struct callback_probe {
  std::atomic<int> runs{0};
  std::atomic<int> released{0};
  vopa::semaphore gone{0, 0};

  // A callback that counts its run and, through the token it captures, its
  // deletion.
  std::function<void()> callback(std::function<void()> body = {}) {
    struct token {
      explicit token(callback_probe* p) : probe(p) {}
      token(const token&) = delete;
      token& operator=(const token&) = delete;
      ~token() {
        ++probe->released;
        probe->gone.post();
      }
      callback_probe* probe;
    };
    auto held = std::make_shared<token>(this);
    return [this, held, body = std::move(body)] {
      ++runs;
      if (body) body();
    };
  }
};

// Runs on the scheduler thread (an empty executor), so that setting the
// driven clock returns after every due callback has run.
class ScopedTimer : public testing::Test {
 protected:
  driven_clock clock{1000};
  const vopa::executor scheduler_thread{};
};

TEST_F(ScopedTimer, FiresOnceWhenItsTimeHasPassed) {
  callback_probe probe;
  vopa::scoped_timer timer;
  timer.start(scheduler_thread, 50, probe.callback());
  clock.set(1049);
  EXPECT_EQ(probe.runs, 0);
  clock.set(1050);
  EXPECT_EQ(probe.runs, 1);
  ASSERT_TRUE(wait_for(probe.gone));
  clock.set(5000);
  EXPECT_EQ(probe.runs, 1);
  timer.cancel();  // after the run: nothing left to do
  EXPECT_EQ(probe.released, 1);
}

// Every way a handle lets go of its task cancels it: the callback never runs
// and what it captured is released at once. Where the handle goes on with
// another task, that one still fires.
TEST_F(ScopedTimer, EveryWayOfLettingGoCancels) {
  struct let_go_case {
    const char* name;
    // Ends the first task of *first; may give it a second one (from second).
    std::function<void(std::unique_ptr<vopa::scoped_timer>& first, vopa::scoped_timer& second,
                       callback_probe& next)>
        let_go;
    bool next_fires;
  };
  const vopa::executor ex = scheduler_thread;
  const let_go_case cases[] = {
      {"destroyed", [](auto& first, auto&, auto&) { first.reset(); }, false},
      {"cancelled", [](auto& first, auto&, auto&) { first->cancel(); }, false},
      {"cancelled twice", [](auto& first, auto&, auto&) { first->cancel(); first->cancel(); }, false},
      {"started again",
       [ex](auto& first, auto&, auto& next) { first->start(ex, 10, next.callback()); }, true},
      {"assigned over",
       [ex](auto& first, auto& second, auto& next) {
         second.start(ex, 10, next.callback());
         *first = std::move(second);
       },
       true},
      {"assigned an idle handle", [](auto& first, auto&, auto&) { *first = vopa::scoped_timer(); }, false},
  };
  for (const let_go_case& c : cases) {
    SCOPED_TRACE(c.name);
    const long long start = clock.time();
    callback_probe probe, next;
    auto first = std::make_unique<vopa::scoped_timer>();
    vopa::scoped_timer second;
    first->start(scheduler_thread, 10, probe.callback());
    c.let_go(first, second, next);
    EXPECT_EQ(probe.released, 1) << "the cancelled callback is released at once";
    clock.set(start + 10);
    EXPECT_EQ(probe.runs, 0);
    EXPECT_EQ(next.runs, c.next_fires ? 1 : 0);
    first.reset();
    clock.set(start + 100);
  }
}

TEST_F(ScopedTimer, AMovedTaskBelongsToItsNewHandle) {
  callback_probe probe;
  vopa::scoped_timer target;
  {
    vopa::scoped_timer source;
    source.start(scheduler_thread, 10, probe.callback());
    target = std::move(source);
    vopa::scoped_timer constructed(std::move(target));
    target = std::move(constructed);
  }  // the emptied handles cancel nothing
  clock.set(1010);
  EXPECT_EQ(probe.runs, 1);
}

// The callback may cancel or restart the handle that owns its own task.
TEST_F(ScopedTimer, TheCallbackMayCancelOrRestartItsHandle) {
  callback_probe first, again;
  vopa::scoped_timer timer;
  timer.start(scheduler_thread, 10, first.callback([&] {
    timer.cancel();
    timer.start(scheduler_thread, 10, again.callback([&] { timer.cancel(); }));
  }));
  clock.set(1010);
  EXPECT_EQ(first.runs, 1);
  EXPECT_EQ(again.runs, 0);
  clock.set(1020);
  EXPECT_EQ(again.runs, 1);
  ASSERT_TRUE(wait_for(first.gone));
  ASSERT_TRUE(wait_for(again.gone));
}

// A run that the scheduler has already handed to the executor, but that has
// not started, does not start after the cancel.
TEST_F(ScopedTimer, ACancelStopsARunWaitingInItsExecutor) {
  vopa_test::manual_executor owner;
  callback_probe probe;
  vopa::scoped_timer timer;
  timer.start(owner.as_executor(), 10, probe.callback());
  clock.set(1010);
  ASSERT_GT(owner.wake_ups, 0) << "the run was posted";
  timer.cancel();
  owner.execute_tasks();
  EXPECT_EQ(probe.runs, 0);
  EXPECT_EQ(probe.released, 1);
}

// Spins until the flag is set or the patience is out; true when it was set.
bool spin_until(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sched_test::patience_ms);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The owner's handle goes on one thread while the callback is about to run,
// runs, or has run on another: before the run is dispatched, while it runs
// (the callback then goes on using what it captured), and at moments spread
// around its start. Each callback runs at most once, what it captured lives
// while it runs, and it is released exactly once.
TEST_F(ScopedTimer, ACallbackRacingItsCancelIsSafe) {
  enum mode { before, during, around, modes };
  constexpr int rounds = 600;
  const vopa::executor pool = vopa::scheduler_pool();
  int ran = 0;
  for (int round = 0; round < rounds; ++round) {
    const mode m = static_cast<mode>(round % modes);
    callback_probe probe;
    auto owned = std::make_shared<int>(round);  // what the callback uses
    const std::weak_ptr<int> watch = owned;
    std::atomic<bool> started{false}, handle_gone{false}, used_after_cancel{false};
    {
      vopa::scoped_timer timer;
      timer.start(pool, 0, probe.callback([&, owned, m, round] {
        started = true;
        if (m == during && spin_until(handle_gone)) used_after_cancel = *owned == round;
      }));
      owned.reset();
      if (m == during) {
        ASSERT_TRUE(spin_until(started)) << "round " << round;
      } else if (m == around) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round * 7 % 1000);
        while (!started && std::chrono::steady_clock::now() < until) {
        }
      }
    }  // the handle goes here
    handle_gone = true;
    ASSERT_TRUE(wait_for(probe.gone)) << "round " << round;
    EXPECT_LE(probe.runs, 1) << "round " << round;
    EXPECT_EQ(probe.released, 1) << "round " << round;
    EXPECT_TRUE(watch.expired()) << "round " << round;
    if (m == during) {
      EXPECT_TRUE(used_after_cancel) << "round " << round;
    }
    ran += probe.runs;
  }
  RecordProperty("ran", ran);
  RecordProperty("cancelled", rounds - ran);
}

}  // namespace
