/*
 * Checks that list_threads reports the threads of this process, main thread first, and writes no
 * more ids than the given capacity.
 */
#include "platform/crash/thread_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ThreadList, ListsTheMainThreadFirstAndEveryOtherThread) {
  std::atomic<pid_t> other{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    // A nonzero id also tells the main thread that this one is running.
    other = gettid();
    while (!done) std::this_thread::yield();
  });
  while (other == 0) std::this_thread::yield();

  std::vector<pid_t> tids(256);
  const ssize_t count = platform::list_threads(tids.data(), tids.size());
  // Set only after the listing, so the second thread is still alive while the ids are collected.
  done = true;
  thread.join();
  ASSERT_GE(count, 2);
  tids.resize(static_cast<std::size_t>(count));
  EXPECT_EQ(tids[0], getpid());
  EXPECT_NE(std::find(tids.begin(), tids.end(), gettid()), tids.end());
  EXPECT_NE(std::find(tids.begin(), tids.end(), other.load()), tids.end());
}

TEST(ThreadList, StopsAtItsCapacity) {
  pid_t one = 0;
  EXPECT_EQ(platform::list_threads(&one, 1), 1);
  EXPECT_EQ(one, getpid());
  EXPECT_EQ(platform::list_threads(&one, 0), 0);
}

}  // namespace
