#pragma once

#include <pthread.h>

namespace vopa {

// A counting semaphore: post adds one, a wait takes one and blocks while the
// count is 0. Timed waits run on the monotonic clock, so setting the wall
// clock neither stretches nor cuts a time-out. post is not safe inside a
// signal handler.
class semaphore {
 public:
  // The first argument has no effect; the count starts at initial. Throws the
  // function exception "semaphore" when the mutex or the condition cannot be
  // made.
  semaphore(unsigned unused, unsigned initial);
  virtual ~semaphore();
  semaphore(const semaphore&) = delete;
  semaphore& operator=(const semaphore&) = delete;

  // Blocks until the count is positive, then takes one. A failing condition
  // wait throws the function exception "wait".
  virtual void wait();
  // Adds one and wakes one waiter; a failing wake throws the function
  // exception "post".
  virtual void post();
  // Takes one if the count becomes positive within ms milliseconds (at once
  // for ms <= 0) and returns whether it did. A failing condition wait other
  // than the time-out throws the function exception "cond_".
  virtual bool wait_ms(long long ms);
  // wait_ms(seconds * 1000).
  virtual bool wait(long seconds);

 private:
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  long long m_count;
};

}  // namespace vopa
