/*
 * Checks that a counting semaphore hands out exactly its initial count plus its posts, and that
 * waits which find nothing end when they should. Untimed waits block, while timed ones report by
 * their result whether they took a permit. Most cases finish with a zero time-out, which shows a
 * surplus without blocking. The threaded cases order their steps through semaphores instead of
 * sleeps.
 */
#include "runtime/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "runtime/runtime_hooks.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct count_case {
  const char* name;
  unsigned initial;
  int posts;
};

TEST(Semaphore, TakesExactlyTheInitialCountPlusThePosts) {
  const count_case cases[] = {
      {"empty", 0, 0}, {"initial one", 1, 0}, {"posts only", 0, 2}, {"both", 2, 3}};
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.name);
    vopa::semaphore s(0, c.initial);
    for (int i = 0; i < c.posts; ++i) s.post();
    // For "both", 2 + 3 gives five takes that succeed at once; the sixth must fail, so the count
    // is exact in both directions.
    const int available = static_cast<int>(c.initial) + c.posts;
    for (int i = 0; i < available; ++i) EXPECT_TRUE(s.wait_ms(0)) << "take " << i;
    EXPECT_FALSE(s.wait_ms(0));
  }
}

TEST(Semaphore, WaitPassesOnAnInitialCountOfOne) {
  vopa::semaphore s(0, 1);
  s.wait();
  EXPECT_FALSE(s.wait_ms(0));
}

TEST(Semaphore, TimedWaitsWithoutAPostTimeOut) {
  struct timeout_case {
    const char* name;
    long long ms;
    long long at_least_ms;
  };
  const timeout_case cases[] = {{"negative", -5, 0}, {"zero", 0, 0}, {"short", 30, 30}};
  for (const timeout_case& c : cases) {
    SCOPED_TRACE(c.name);
    vopa::semaphore s(0, 0);
    const auto begin = steady_clock::now();
    EXPECT_FALSE(s.wait_ms(c.ms));
    // Only the lower bound is checked, because a busy machine may wake the thread late.
    EXPECT_GE(steady_clock::now() - begin, milliseconds(c.at_least_ms));
  }
  vopa::semaphore s(0, 0);
  EXPECT_FALSE(s.wait(0L));
}

TEST(Semaphore, HugeTimeOutStillTakesAPositiveCount) {
  // A deadline of now plus LLONG_MAX would overflow; the count of 2 lets both calls succeed
  // without waiting.
  vopa::semaphore s(0, 2);
  EXPECT_TRUE(s.wait_ms(LLONG_MAX));
  EXPECT_TRUE(s.wait(LONG_MAX));
}

// Time-outs run on the system's monotonic clock, not on the replaceable
// relative clock: a frozen relative clock must not make a wait endless.
TEST(Semaphore, TimesOutWhileTheRelativeClockStandsStill) {
  vopa::x_relative_time = [] { return 42LL; };
  vopa::semaphore s(0, 0);
  EXPECT_FALSE(s.wait_ms(20));
  vopa::x_relative_time = nullptr;
}

TEST(Semaphore, PostFromAnotherThreadWakesAWaiter) {
  // Ping-pong: each side blocks until the other posts, many times over.
  constexpr int rounds = 2000;
  vopa::semaphore ping(0, 0), pong(0, 0);
  std::thread peer([&] {
    for (int i = 0; i < rounds; ++i) {
      ping.wait();
      pong.post();
    }
  });
  int answered = 0;
  for (int i = 0; i < rounds; ++i) {
    ping.post();
    if (pong.wait_ms(60000)) ++answered;
  }
  peer.join();
  EXPECT_EQ(answered, rounds);
}

TEST(Semaphore, TimedWaiterIsWokenBeforeItsTimeOut) {
  vopa::semaphore s(0, 0), ready(0, 0);
  bool taken = false;
  std::thread waiter([&] {
    ready.post();
    taken = s.wait_ms(60000);
  });
  // This shows only that the waiter has started, perhaps not yet blocked; the post is counted, so
  // either order works.
  ready.wait();
  s.post();
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(s.wait_ms(0));
}

}  // namespace
