/*
 * Turns the error codes of a POSIX read-write lock into exceptions and pairs each acquire with its
 * release through scope guards.
 */
#include "runtime/rw_mutex.h"

#include "base/exception.h"

namespace vopa {

rw_mutex::rw_mutex() {
  if (pthread_rwlock_init(&m_lock, nullptr) != 0) throw exception::function("rw_mutex");
}

// No thread may still hold the lock here: POSIX leaves destroying a held lock undefined.
rw_mutex::~rw_mutex() { pthread_rwlock_destroy(&m_lock); }

void rw_mutex::lock_read() {
  if (pthread_rwlock_rdlock(&m_lock) != 0) throw exception::function("lock_read");
}

void rw_mutex::unlock_read() {
  if (pthread_rwlock_unlock(&m_lock) != 0) throw exception::function("unlock_read");
}

void rw_mutex::lock_write() {
  if (pthread_rwlock_wrlock(&m_lock) != 0) throw exception::function("lock_write");
}

void rw_mutex::unlock_write() {
  if (pthread_rwlock_unlock(&m_lock) != 0) throw exception::function("unlock_write");
}

// If lock_read throws, the destructor does not run, so a side never taken is not released.
rw_lock_r::rw_lock_r(rw_mutex& mutex) : m_mutex(&mutex) { m_mutex->lock_read(); }

rw_lock_r::~rw_lock_r() {
  try {
    m_mutex->unlock_read();
  } catch (...) {
  }
}

rw_lock_w::rw_lock_w(rw_mutex& mutex) : m_mutex(&mutex) { m_mutex->lock_write(); }

rw_lock_w::~rw_lock_w() {
  // An exception leaving a destructor would end the process, so a failed unlock stops here.
  try {
    m_mutex->unlock_write();
  } catch (...) {
  }
}

void rwlock_init() {}

}  // namespace vopa
