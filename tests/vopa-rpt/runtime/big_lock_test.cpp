#include "runtime/big_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "runtime/runtime_hooks.h"
#include "runtime/semaphore.h"

namespace {

TEST(BigLock, IsRecursiveAndReleasedByItsLastHolder) {
  {
    vopa::big_lock_guard outer;
    vopa::big_lock_guard inner;
    vopa::vopa_lock();
    vopa::vopa_unlock();
  }
  bool taken = false;
  std::thread other([&] {
    vopa::big_lock_guard hold;
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(BigLock, InitAgainKeepsTheBoundFunctions) {
  void (*const lock)() = vopa::vopa_lock;
  void (*const unlock)() = vopa::vopa_unlock;
  vopa::init_vopalock();
  EXPECT_EQ(vopa::vopa_lock, lock);
  EXPECT_EQ(vopa::vopa_unlock, unlock);
}

TEST(BigLock, OtherThreadsMayTakeItWhileOneIsForbidden) {
  vopa::semaphore registered(0, 0), done(0, 0);
  std::thread listener([&] {
    vopa::vopa_lock_forbidden(pthread_self());
    registered.post();
    done.wait();
  });
  registered.wait();
  { vopa::big_lock_guard hold; }  // this thread is not registered
  done.post();
  listener.join();
}

// The next thread usually gets the id of the one that just ended; it must not
// inherit the registration.
TEST(BigLock, ThreadThatRegisteredItselfIsForgottenWhenItEnds) {
  for (int round = 0; round < 5; ++round) {
    std::thread([] { vopa::vopa_lock_forbidden(pthread_self()); }).join();
    std::thread([] { vopa::big_lock_guard hold; }).join();
  }
}

unsigned long long forwarded_id = 0;

TEST(BigLock, RegistrationForwardsToABoundHost) {
  vopa::x_vopa_lock_forbidden = [](unsigned long long id) { forwarded_id = id; };
  vopa::vopa_lock_forbidden(pthread_self());
  vopa::x_vopa_lock_forbidden = nullptr;
  EXPECT_EQ(forwarded_id, static_cast<unsigned long long>(pthread_self()));
  // Registered with the host only, not in this module's own set.
  vopa::big_lock_guard hold;
}

#ifdef VOPA_LOCK_CHECKS

class BigLockDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BigLockDeathTest, ForbiddenThreadTakingItAbortsNamingTheThread) {
  EXPECT_DEATH(
      {
        pthread_setname_np(pthread_self(), "poll-listen-3");
        vopa::vopa_lock_forbidden(pthread_self());
        vopa::big_lock_guard hold;
      },
      "thread 'poll-listen-3' .*took the big lock.*must never take it");
}

// A job posted from elsewhere may register a thread; the thread notices the
// next time it takes the lock, even after having taken it before.
TEST_F(BigLockDeathTest, RegistrationByAnotherThreadIsSeen) {
  EXPECT_DEATH(
      {
        { vopa::big_lock_guard allowed; }
        const unsigned long long me = pthread_self();
        std::thread([me] { vopa::vopa_lock_forbidden(me); }).join();
        vopa::big_lock_guard hold;
      },
      "took the big lock");
}

#endif

}  // namespace
