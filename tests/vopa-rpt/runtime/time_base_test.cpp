/*
 * Checks the clocks, the pause and the time arithmetic at their edges. Without a hook, the clocks
 * are held against readings of the system's clocks; with one, the values must come from the hook.
 * The hooks are shared by the whole process, so a test that sets one puts it back to null before
 * it ends. The arithmetic cases cover rounding, carry, borrow and saturation.
 */
#include "runtime/time_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <limits>

#include "runtime/runtime_hooks.h"
#include "runtime/semaphore.h"

namespace {

TEST(RelativeTime, NeverDecreasesAndFollowsTheMonotonicClock) {
  const auto begin = std::chrono::steady_clock::now();
  const long long first = vopa::relative_time();
  EXPECT_GE(first, 0);
  long long previous = first;
  for (int i = 0; i < 100000; ++i) {
    const long long now = vopa::relative_time();
    ASSERT_GE(now, previous);
    previous = now;
  }
  // Nobody posts this semaphore, so the wait serves as a 25 ms sleep that does not depend on the
  // pause function tested below.
  vopa::semaphore never(0, 0);
  never.wait_ms(25);
  const long long waited = vopa::relative_time() - first;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begin);
  EXPECT_GE(waited, 24);  // whole milliseconds, rounded down at both ends
  // Rounding can also add one: from 10.9 to 36.0 ms the readings 10 and 36 differ by 26, while the
  // 25.1 ms elapsed count as 25.
  EXPECT_LE(waited, elapsed.count() + 1);
}

// Lives outside the test so that the hook's lambda can read it without a capture.
long long driven_time = 0;

TEST(RelativeTime, IsDrivenThroughItsHook) {
  vopa::x_relative_time = [] { return driven_time; };
  const long long cases[] = {0, 999, 1000, 123456789};
  for (long long t : cases) {
    driven_time = t;
    EXPECT_EQ(vopa::relative_time(), t);
    // Seconds are cut, not rounded: 999 gives 0 and 1000 gives 1.
    EXPECT_EQ(vopa::relative_time_t(), t / 1000);
  }
  vopa::x_relative_time = nullptr;
  EXPECT_LT(vopa::relative_time(), 123456789);
}

// A pause takes its time on the system's clock; while a test holds the
// clock, its hook decides, and the system's clock is not waited for.
TEST(RelativePause, SleepsOnTheSystemClockOrGoesThroughTheTestsHook) {
  const long long first = vopa::relative_time();
  vopa::relative_pause(25);
  EXPECT_GE(vopa::relative_time() - first, 24);  // whole milliseconds, rounded down at both ends

  static long long paused = 0;
  vopa::x_relative_pause = [](long long ms) { paused += ms; };
  // Half the maximum could never be slept through, yet leaves room to add the 10 without
  // overflowing the sum.
  vopa::relative_pause(std::numeric_limits<long long>::max() / 2);
  vopa::relative_pause(10);
  vopa::x_relative_pause = nullptr;
  EXPECT_EQ(paused, std::numeric_limits<long long>::max() / 2 + 10);
}

TEST(AbsoluteTime, IsTheWallClockUnlessAHostIsBound) {
  // Bounds from the same fine clock: std::time may read a coarser one that lags
  // the real-time clock by a tick.
  const auto wall_ms = [] {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  };
  // Rounded down to a full second, 12345 to 12000, so a clock that counts in whole seconds also
  // passes.
  const long long before = wall_ms() / 1000 * 1000;
  const long long abs = vopa::absolute_time();
  const long long sys = vopa::absolute_system_time();
  const long long after = wall_ms() + 1000;
  EXPECT_GE(abs, before);
  EXPECT_LE(abs, after);
  EXPECT_GE(sys, abs);
  EXPECT_LE(sys, after);
  EXPECT_GE(vopa::absolute_time_t(), before / 1000);

  // Two different values show that each function asks its own hook.
  vopa::x_absolute_time = [] { return 7000LL; };
  vopa::x_absolute_system_time = [] { return 9000LL; };
  EXPECT_EQ(vopa::absolute_time(), 7000);
  EXPECT_EQ(vopa::absolute_time_t(), 7);
  EXPECT_EQ(vopa::absolute_system_time(), 9000);
  vopa::x_absolute_time = nullptr;
  vopa::x_absolute_system_time = nullptr;
}

TEST(TimeBase, SecondsAndMilliseconds) {
  EXPECT_EQ(vopa::to_timer_t(3), 3000);
  EXPECT_EQ(vopa::to_timer_t(-2), -2000);
  // A huge time-out from an option saturates instead of overflowing.
  EXPECT_EQ(vopa::to_timer_t(std::numeric_limits<long>::max()), vopa::max_timer_ms);
  EXPECT_EQ(vopa::to_timer_t(std::numeric_limits<long>::min()), -vopa::max_timer_ms);
  // The incomplete third millisecond is dropped.
  EXPECT_EQ(vopa::get_ms_from_ns(2999999), 2);
  EXPECT_EQ(vopa::get_ns(timespec{3, 5}), 3000000005);
}

TEST(TimeBase, AddMsCarriesAndKeepsNanosecondsInRange) {
  constexpr time_t max_s = std::numeric_limits<time_t>::max();
  struct add_case {
    const char* name;
    timespec start;
    long long ms;
    timespec expected;
  };
  // The nanoseconds must end in 0 to 999999999, also for negative steps: 5.1 s less 200 ms is 4 s
  // and 900000000 ns. LLONG_MAX ends in 807, which leaves 807 ms beside its whole seconds; turning
  // it into nanoseconds first would overflow. A sum past the largest time_t stops at the last time
  // that can be represented.
  const add_case cases[] = {
      {"nothing", {4, 7}, 0, {4, 7}},
      {"within a second", {0, 0}, 250, {0, 250000000}},
      {"whole and part", {0, 0}, 1500, {1, 500000000}},
      {"carry exactly", {1, 999000000}, 1, {2, 0}},
      {"carry over", {1, 999500000}, 1, {2, 500000}},
      {"negative borrow", {5, 100000000}, -200, {4, 900000000}},
      {"negative whole", {5, 100000000}, -2000, {3, 100000000}},
      {"largest interval", {1000, 0}, LLONG_MAX, {1000 + LLONG_MAX / 1000, 807000000}},
      {"saturates", {max_s - 1, 0}, 5000, {max_s, 999999999}},
  };
  for (const add_case& c : cases) {
    SCOPED_TRACE(c.name);
    // add_ms changes its argument in place, so it works on a copy of the constant case.
    timespec ts = c.start;
    vopa::add_ms(ts, c.ms);
    EXPECT_EQ(ts.tv_sec, c.expected.tv_sec);
    EXPECT_EQ(ts.tv_nsec, c.expected.tv_nsec);
  }
}

}  // namespace
