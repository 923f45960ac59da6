/*
 * Checks both sides of the reader-writer lock: two readers must be able to hold it together, while
 * a writer must be alone.
 */
#include "runtime/rw_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/semaphore.h"

namespace {

TEST(RwMutex, ReadersHoldItTogether) {
  vopa::rw_mutex m;
  // If only one reader could enter at a time, the first would wait 30 seconds for the other's post
  // and its flag would stay false, so the case fails rather than hangs.
  vopa::semaphore a_in(0, 0), b_in(0, 0);
  bool a_saw_b = false, b_saw_a = false;
  // Each reader waits, holding the read side, until the other is inside too.
  std::thread a([&] {
    vopa::rw_lock_r hold(m);
    a_in.post();
    a_saw_b = b_in.wait_ms(30000);
  });
  std::thread b([&] {
    vopa::rw_lock_r hold(m);
    b_in.post();
    b_saw_a = a_in.wait_ms(30000);
  });
  a.join();
  b.join();
  EXPECT_TRUE(a_saw_b);
  EXPECT_TRUE(b_saw_a);
}

TEST(RwMutex, WriterIsAlone) {
  vopa::rw_mutex m;
  std::atomic<int> readers{0}, writers{0}, violations{0};
  std::vector<std::thread> threads;
  // t % 3 == 0 makes threads 0 and 3 writers and the other four readers.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, writer = t % 3 == 0] {
      for (int i = 0; i < 5000; ++i) {
        if (writer) {
          vopa::rw_lock_w hold(m);
          // fetch_add returns the count before the addition, so a nonzero result means another
          // writer was already inside.
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
          writers.fetch_sub(1);
        } else {
          vopa::rw_lock_r hold(m);
          readers.fetch_add(1);
          if (writers.load() != 0) ++violations;
          readers.fetch_sub(1);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
}

}  // namespace
