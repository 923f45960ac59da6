#include "runtime/semaphore.h"

#include <cerrno>
#include <limits>

#include "base/exception.h"
#include "runtime/rec_mutex.h"
#include "runtime/time_base.h"

namespace vopa {

namespace {

// A condition whose timed waits take deadlines on the monotonic clock.
bool init_monotonic_cond(pthread_cond_t& cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  const bool made = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
                    pthread_cond_init(&cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return made;
}

}  // namespace

semaphore::semaphore(unsigned, unsigned initial) : m_count(initial) {
  if (pthread_mutex_init(&m_mutex, nullptr) != 0) throw exception::function("semaphore");
  if (!init_monotonic_cond(m_cond)) {
    pthread_mutex_destroy(&m_mutex);
    throw exception::function("semaphore");
  }
}

semaphore::~semaphore() {
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

void semaphore::wait() {
  slock hold(m_mutex);
  while (m_count <= 0)
    if (pthread_cond_wait(&m_cond, &m_mutex) != 0) throw exception::function("wait");
  --m_count;
}

void semaphore::post() {
  slock hold(m_mutex);
  ++m_count;
  // Signalled while the mutex is held: a waiter that then destroys the
  // semaphore cannot do so before this call is done with the condition.
  if (pthread_cond_signal(&m_cond) != 0) throw exception::function("post");
}

bool semaphore::wait_ms(long long ms) {
  timespec deadline;
  clock_monotonic(deadline);
  add_ms(deadline, ms > 0 ? ms : 0);

  slock hold(m_mutex);
  while (m_count <= 0) {
    const int rc = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    if (rc == ETIMEDOUT) {
      if (m_count > 0) break;
      return false;
    }
    if (rc != 0) throw exception::function("cond_");
  }
  --m_count;
  return true;
}

bool semaphore::wait(long seconds) {
  constexpr long long max_seconds = std::numeric_limits<long long>::max() / 1000;
  const long long s = seconds > max_seconds ? max_seconds : seconds;
  return wait_ms(s * 1000);
}

}  // namespace vopa
