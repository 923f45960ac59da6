/*
 * Runs thread objects through their life: naming, starting, running, ending and destruction. A
 * subclass supplies run(), detach starts it on a new system thread, and synchronize waits until it
 * has returned. Objects built with false belong to the test, and their derived destructor waits
 * for run() before the members it uses disappear; the one built with true deletes itself when
 * run() ends. Semaphores fix the moment at which a test acts on a thread that is still running.
 */
#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "runtime/runtime_hooks.h"
#include "runtime/semaphore.h"

namespace {

// Runs a function as its body; the owner waits for it in the destructor.
class body_thread : public vopa::thread {
 public:
  body_thread(std::string name, int n, std::function<void()> body)
      : vopa::thread(false, std::move(name), n), m_body(std::move(body)) {}
  // The wait must be here and not in a base destructor: m_body is destroyed before the base
  // destructor begins, so a run() still going would call a function object that no longer exists.
  ~body_thread() override { synchronize(); }
  void run() override { m_body(); }

 private:
  std::function<void()> m_body;
};

std::string system_name_of_current_thread() {
  // Linux limits a thread name to 16 bytes with its terminator, so the buffer holds any name; if
  // the call fails, the result stays empty.
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Thread, NameIsTheNameAndTheNumber) {
  struct name_case {
    const char* name;
    int n;
    const char* expected;
  };
  const name_case cases[] = {
      {"pool", 3, "pool:3"}, {"a", 0, "a:0"}, {"x", -1, "x:-1"}, {"", 7, ""}};
  for (const name_case& c : cases) {
    body_thread t(c.name, c.n, [] {});
    EXPECT_EQ(t.name(), c.expected);
  }
}

TEST(Thread, NamesTheSystemThreadWithItsFirst15Bytes) {
  struct name_case {
    const char* name;
    int n;
    const char* expected;
  };
  // "worker:12" has 9 bytes and fits whole. "resolver-thread:4" has 17, so the system name keeps
  // the first 15 and loses ":4".
  const name_case cases[] = {{"worker", 12, "worker:12"},
                             {"resolver-thread", 4, "resolver-thread"}};
  for (const name_case& c : cases) {
    std::string seen;
    body_thread t(c.name, c.n, [&] { seen = system_name_of_current_thread(); });
    t.detach(vopa::thread::normal);
    // The wait makes the thread's write to seen visible before it is read; the destructor then
    // calls synchronize again, which must return at once.
    t.synchronize();
    EXPECT_EQ(seen, c.expected);
  }
}

std::size_t stack_size_of_a_detached_thread() {
  // Stays 0 when the attributes cannot be read, which the calling test counts as a failure.
  std::size_t stack = 0;
  body_thread t("stack", 0, [&] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  t.detach(vopa::thread::normal);
  t.synchronize();
  return stack;
}

// In a fresh process: the C library hands a new thread the cached, larger
// stack of an ended one, so only a process where no thread has ended yet
// shows the size asked for.
TEST(Thread, DetachedStackIsAtMost2MiB) {
  // This style starts the test program again for the child instead of only forking, which gives
  // the fresh process the measurement needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t stack = stack_size_of_a_detached_thread();
        std::fprintf(stderr, "stack %zu\n", stack);
        std::exit(stack > 0 && stack <= 2097152 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "stack");
}

// A thread whose run() works on its own members until told to stop: the
// derived destructor stops it and waits before the members go. Run in the
// sanitizer tree, a wrong order shows as a use after free.
class collector : public vopa::thread {
 public:
  explicit collector(vopa::semaphore& running) : vopa::thread(false, "collector", 1), m_running(running) {}
  ~collector() override {
    // The post has to come first: run() loops until it takes this permit, so waiting before
    // posting would never end.
    m_stop.post();
    synchronize();
  }
  void run() override {
    m_running.post();
    while (!m_stop.wait_ms(0)) m_values.push_back(std::string(64, 'v'));
    // Touches the vector once more after the stop, so a destructor that waited only for the loop
    // to end would still be caught.
    m_values.clear();
  }

 private:
  vopa::semaphore& m_running;
  vopa::semaphore m_stop{0, 0};
  std::vector<std::string> m_values;
};

TEST(Thread, OwnerDestroysARunningThreadSafely) {
  for (int i = 0; i < 20; ++i) {
    vopa::semaphore running(0, 0);
    auto* t = new collector(running);
    t->detach(vopa::thread::normal);
    // Makes sure run() has begun, so that the delete meets a thread at work and not one still
    // starting.
    running.wait();
    delete t;
  }
}

TEST(Thread, DestroyingWaitsForRunToReturn) {
  vopa::semaphore release(0, 0);
  std::atomic<bool> finished{false};
  {
    body_thread t("", 0, [&] {
      release.wait();
      finished = true;
    });
    t.detach(vopa::thread::normal);
    // run() may still be short of setting finished when the scope ends; only the wait in the
    // destructor makes the check below certain to see true.
    release.post();
  }
  EXPECT_TRUE(finished);
}

TEST(Thread, NeverStartedIsDestroyedAtOnce) {
  body_thread t("idle", 0, [] {});
  t.synchronize();
}

// Has to be created with new, since it deletes itself. After detach the pointer may dangle at any
// moment, so the post from the destructor is how the test learns of the end.
class self_deleting : public vopa::thread {
 public:
  explicit self_deleting(vopa::semaphore& gone) : vopa::thread(true, "", 0), m_gone(gone) {}
  ~self_deleting() override { m_gone.post(); }
  // An exception that left the thread's start function would end the whole process, so it has to
  // be caught before the object is deleted.
  void run() override { throw vopa::exception("run fails"); }

 private:
  vopa::semaphore& m_gone;
};

TEST(Thread, AutoDeleteObjectDeletesItselfAfterRunEvenWhenRunThrows) {
  vopa::semaphore gone(0, 0);
  (new self_deleting(gone))->detach(vopa::thread::normal);
  EXPECT_TRUE(gone.wait_ms(30000));
}

TEST(Thread, DetachTwiceThrowsAndCountsOneStartupError) {
  // The counter outlives single tests, so the check compares it with its earlier value instead of
  // with 1.
  const int before = *vopa::thread_startup_error;
  body_thread t("twice", 0, [] {});
  t.detach(vopa::thread::normal);
  try {
    t.detach(vopa::thread::normal);
    FAIL() << "second detach succeeded";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'detach'");
  }
  EXPECT_EQ(*vopa::thread_startup_error, before + 1);
}

TEST(Thread, CountsRunningThreads) {
  constexpr int n = 3;
  // Declared before the threads so that it is destroyed after them: their destructors wait for
  // bodies that still use both semaphores.
  vopa::semaphore inside(0, 0), release(0, 0);
  std::vector<std::unique_ptr<body_thread>> threads;
  for (int i = 0; i < n; ++i) {
    threads.push_back(std::make_unique<body_thread>("count", i, [&] {
      inside.post();
      release.wait();
    }));
    threads.back()->detach(vopa::thread::normal);
  }
  for (int i = 0; i < n; ++i) inside.wait();
  const vopa::thread_counts counts = vopa::current_thread_counts();
  // All three bodies are held at release here. The bound is not an equality because other threads
  // of the process may be counted too.
  EXPECT_GE(counts.running, n);
  EXPECT_GE(counts.highest, counts.running);
  // Must come before the vector is destroyed, or each destructor would wait for a body that is
  // never released.
  for (int i = 0; i < n; ++i) release.post();
}

TEST(Thread, CurrentThreadIdIsThePosixHandle) {
  EXPECT_TRUE(pthread_equal(vopa::get_current_thread_id(), pthread_self()));
  pthread_t seen{};
  body_thread t("", 0, [&] { seen = vopa::get_current_thread_id(); });
  t.detach(vopa::thread::normal);
  t.synchronize();
  EXPECT_FALSE(pthread_equal(seen, pthread_self()));
}

#ifdef VOPA_LOCK_CHECKS

// run() signals and waits on semaphores that outlive the object, so the only
// fault in the child is the one the check reports.
vopa::semaphore& run_started() {
  static vopa::semaphore s(0, 0);
  return s;
}
vopa::semaphore& never_posted() {
  static vopa::semaphore s(0, 0);
  return s;
}

// Leaves out the synchronize call that the other owned threads make in their destructor. Its run()
// never returns, so the object is certain to be destroyed first.
class forgetful : public vopa::thread {
 public:
  forgetful() : vopa::thread(false, "forgetful", 2) {}
  void run() override {
    run_started().post();
    never_posted().wait();
  }
};

TEST(ThreadDeathTest, DestroyedWhileRunIsGoingAbortsNamingTheThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        forgetful t;
        t.detach(vopa::thread::normal);
        run_started().wait();
      },
      "thread object 'forgetful:2' destroyed while its run\\(\\) is still going");
}

#endif

}  // namespace
