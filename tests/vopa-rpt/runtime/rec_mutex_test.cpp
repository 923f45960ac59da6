/*
 * Checks that the recursive mutex and its scoped lock keep their levels balanced: the holder may
 * lock again, and another thread gets in once the levels are given back. Full release is tested
 * from a second thread, since the holder itself could lock again even with a level left over. The
 * last case covers slock, the scoped lock for a plain pthread mutex.
 */
#include "runtime/rec_mutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"

namespace {

TEST(RecMutex, HolderMayTakeItAgain) {
  vopa::rec_mutex m;
  {
    vopa::rec_lock outer(m);
    vopa::rec_lock middle(&m);
    vopa::rec_lock inner(m);
  }
  // Fully released: another thread gets it.
  bool taken = false;
  std::thread other([&] {
    vopa::rec_lock hold(m);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(RecMutex, UnlockingAMutexNotHeldThrowsUnlock) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer reports the misuse this case makes on purpose";
#endif
  vopa::rec_mutex m;
  try {
    m.unlock();
    FAIL() << "unlock of a free mutex succeeded";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'unlock'");
  }
}

TEST(RecLock, EarlyUnlockReleasesOnceOnly) {
  vopa::rec_mutex m;
  m.lock();
  {
    // Two levels are held from here, the test's and the guard's. If the second unlock or the
    // destructor released again, it would take the test's level, and the m.unlock() after the
    // block would throw.
    vopa::rec_lock guard(m);
    guard.unlock();
    guard.unlock();  // forgotten: does nothing
  }
  // The guard released only its own level: ours is still held, and once it
  // is released another thread gets the mutex.
  EXPECT_NO_THROW(m.unlock());
  bool taken = false;
  std::thread other([&] {
    vopa::rec_lock hold(m);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(RecLock, ThreadsTakeTurns) {
  vopa::rec_mutex m;
  // Not atomic, so a failure of the lock can show as lost updates and a sum below 80000.
  long long total = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        vopa::rec_lock outer(m);
        vopa::rec_lock inner(m);
        ++total;
      }
    });
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(total, 4 * 20000);
}

TEST(Slock, HoldsAPlainMutexForItsScope) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  {
    vopa::slock hold(m);
    EXPECT_EQ(pthread_mutex_trylock(&m), EBUSY);
  }
  // A result of 0 means this call took the mutex, so it must be unlocked before it is destroyed.
  ASSERT_EQ(pthread_mutex_trylock(&m), 0);
  pthread_mutex_unlock(&m);
  pthread_mutex_destroy(&m);
}

}  // namespace
