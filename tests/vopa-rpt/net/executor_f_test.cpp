#include "net/executor_f.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "runtime/semaphore.h"
#include "runtime/thread_pool.h"

namespace {

struct job_record {
  vopa::semaphore done{0, 0};
  pthread_t ran_on{};
  bool deleted = false;
};

void record_run(void* data) {
  auto* record = static_cast<job_record*>(data);
  record->ran_on = pthread_self();
}

void record_delete(void* data) {
  auto* record = static_cast<job_record*>(data);
  record->deleted = true;
  record->done.post();
}

// Both adapters post to what the executor's context names, and the job runs
// and is deleted there, off the posting thread.
TEST(ExecutorF, PostsToTheNamedExecutor) {
  vopa::thread_pool pool(1, 100, vopa::thread::normal);
  auto listener = vopa::i_socket_event_listener::create();
  for (vopa::executor ex : {vopa::executor_f<vopa::thread_pool>::of(&pool),
                            vopa::executor_f<vopa::i_socket_event_listener>::of(listener.get())}) {
    job_record record;
    ex.execute(vopa::runnable{&record_run, &record_delete, &record});
    record.done.wait();
    EXPECT_TRUE(record.deleted);
    EXPECT_FALSE(pthread_equal(record.ran_on, pthread_self()));
  }
}

}  // namespace
