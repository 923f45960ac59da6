/*
 * Exercises the single-threaded job executor: jobs are posted as a run callback, a cleanup
 * callback and a data pointer, and the tests check order, cleanup, shutdown and failure handling.
 * Most tests post through post_job, whose jobs write to a journal on the test's stack. The usual
 * sequence is post, shutdown, join, and only then read the journal, because join is what makes the
 * unlocked list of run numbers readable. The journal is declared before the executor, so it is
 * destroyed after the thread has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "core/test_log_lines.h"
#include "core/thread_executor.h"
#include "runtime/executor.h"
#include "support/exception_text.h"

namespace {

// What the jobs of one test record: the order they ran in, and how many
// were cleaned up. Jobs write `ran` only on the executor's thread; the test
// reads it after join().
struct journal {
  std::vector<int> ran;
  std::atomic<int> deleted{0};
  std::mutex m;
  std::condition_variable cleaned_up;

  void count_deletion() {
    // The count changes under the mutex although it is atomic; otherwise a waiter could check the
    // old count, miss the notification and sleep on.
    std::lock_guard<std::mutex> hold(m);
    ++deleted;
    cleaned_up.notify_all();
  }
  bool wait_for_deletions(int n) {
    std::unique_lock<std::mutex> hold(m);
    // Gives up with false after 30 seconds, so a lost job fails the test and doesn't hang it. The
    // count must match exactly: one deletion too many before the check also ends in false.
    return cleaned_up.wait_for(hold, std::chrono::seconds(30), [&] { return deleted == n; });
  }
};

struct job {
  journal* j;
  int number;
  // Set: the job posts job number + 1 (with the same again) while it runs,
  // up to number 9.
  vopa::executor again{};
  int throws = 0;  // 1: a vopa::exception, 2: another exception
};

void post_job(vopa::executor e, journal& j, int number, int throws = 0,
              vopa::executor again = {}) {
  // Once execute accepts the runnable, the cleanup callback deletes this job; the run callback
  // must not, as cleanup still follows it even when it throws.
  auto* data = new job{&j, number, again, throws};
  e.execute(vopa::runnable{
      [](void* d) {
        auto* self = static_cast<job*>(d);
        self->j->ran.push_back(self->number);
        // The next job is posted before this one can throw or be cleaned up. Starting from number
        // 0 the chain ends at 9, which makes ten jobs.
        if (!self->again.empty() && self->number < 9)
          post_job(self->again, *self->j, self->number + 1, 0, self->again);
        if (self->throws == 1) throw vopa::exception("boom");
        if (self->throws == 2) throw std::runtime_error("other");
      },
      [](void* d) {
        auto* self = static_cast<job*>(d);
        // The journal pointer is copied out first because self is gone by the time the deletion is
        // counted.
        journal* j = self->j;
        delete self;
        j->count_deletion();
      },
      data});
}

TEST(ThreadExecutor, RunsJobsInPostingOrderAndJoinsAfterShutdown) {
  journal j;
  jorm::thread_executor t;
  const vopa::executor e = t.executor();
  for (int i = 0; i < 500; ++i) post_job(e, j, i);
  t.shutdown();
  t.join();
  // Jobs queued before the shutdown ran.
  ASSERT_EQ(j.ran.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(j.ran[i], i);
  EXPECT_EQ(j.deleted, 500);
}

TEST(ThreadExecutor, JobsMayPostFromTheExecutorsThread) {
  journal j;
  jorm::thread_executor t;
  post_job(t.executor(), j, 0, 0, t.executor());
  // Each job posts the next one; the last is done when ten were cleaned up.
  ASSERT_TRUE(j.wait_for_deletions(10));
  // Shutting down before the chain has ended would make the next post from inside a job throw, so
  // the wait above has to come first.
  t.shutdown();
  t.join();
  EXPECT_EQ(j.ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ThreadExecutor, KeepsEachPostersOrderAcrossThreads) {
  constexpr int posters = 4;
  constexpr int per_poster = 300;
  journal j;
  jorm::thread_executor t;
  const vopa::executor e = t.executor();
  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p)
    threads.emplace_back([&, p] {
      // A number carries both poster and position: 605 is poster 2, position 5, recovered below by
      // dividing by 300 and taking the remainder.
      for (int i = 0; i < per_poster; ++i) post_job(e, j, p * per_poster + i);
    });
  for (std::thread& th : threads) th.join();
  t.shutdown();
  t.join();
  ASSERT_EQ(j.ran.size(), static_cast<std::size_t>(posters * per_poster));
  int next[posters] = {};
  for (int n : j.ran) {
    // Posters may interleave freely, but the positions of each one must arrive as 0, 1, 2 and so
    // on without gaps.
    EXPECT_EQ(n % per_poster, next[n / per_poster]) << n;
    next[n / per_poster] = n % per_poster + 1;
  }
  EXPECT_EQ(j.deleted, posters * per_poster);
}

TEST(ThreadExecutor, ExecuteAfterShutdownThrowsAndLeavesTheJob) {
  jorm_test::log_lines log;
  journal j;
  jorm::thread_executor t;
  t.shutdown();
  t.join();
  job* data = new job{&j, 1};
  const std::string failure = qor_test::failure_of([&] {
    // This cleanup doesn't count in the journal; had the failed execute called it, the delete
    // below would free the job twice.
    t.executor().execute(vopa::runnable{[](void*) {}, [](void* d) { delete static_cast<job*>(d); },
                                        data});
  });
  EXPECT_EQ(failure, vopa::exception::function("execute").what());
  // The caller still owns the job.
  delete data;
  EXPECT_EQ(j.deleted, 0);
  EXPECT_EQ(log.written(), (std::vector<std::string>{"jorm_executor: exiting",
                                                     "jorm_executor: not running any more"}));
}

TEST(ThreadExecutor, ThrowingJobsAreLoggedCleanedUpAndTheThreadGoesOn) {
  jorm_test::log_lines log;
  journal j;
  jorm::thread_executor t;
  post_job(t.executor(), j, 1, 1);
  post_job(t.executor(), j, 2, 2);
  post_job(t.executor(), j, 3);
  t.shutdown();
  t.join();
  EXPECT_EQ(j.ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(j.deleted, 3);
  // A vopa::exception is logged with its text, any other exception just as "na". The third job
  // shows that the thread survived both.
  EXPECT_EQ(log.written(), (std::vector<std::string>{"jorm_executor: exc: boom",
                                                     "jorm_executor: exc: na",
                                                     "jorm_executor: exiting"}));
}

TEST(ThreadExecutor, DestructionRunsWhatIsQueuedFirst) {
  journal j;
  {
    jorm::thread_executor t;
    // Neither shutdown nor join is called, so the destructor at the end of this block has to run
    // the queue and wait for the thread.
    for (int i = 0; i < 50; ++i) post_job(t.executor(), j, i);
  }
  EXPECT_EQ(j.ran.size(), 50u);
  EXPECT_EQ(j.deleted, 50);
}

TEST(ThreadExecutor, WaitsForJobsThatArriveLater) {
  journal j;
  jorm::thread_executor t;
  // Each job is posted after the previous one ran, so the thread goes idle
  // and must be woken every time.
  for (int i = 0; i < 20; ++i) {
    std::mutex m;
    std::condition_variable done;
    bool ran = false;
    struct signal {
      std::mutex* m;
      std::condition_variable* done;
      bool* ran;
    };
    t.executor().execute(vopa::runnable{
        [](void* d) {
          auto* s = static_cast<signal*>(d);
          std::lock_guard<std::mutex> hold(*s->m);
          *s->ran = true;
          // Notifying while the lock is held keeps the waiting side from returning and destroying
          // the condition variable before notify_one is done with it.
          s->done->notify_one();
        },
        [](void* d) { delete static_cast<signal*>(d); }, new signal{&m, &done, &ran}});
    std::unique_lock<std::mutex> hold(m);
    // The predicate also covers a job that ran before the wait began.
    ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(30), [&] { return ran; })) << i;
  }
  t.shutdown();
  t.join();
}

}  // namespace
