/*
 * Wraps POSIX mutexes and turns failed locks into exceptions. Each rec_mutex is initialised from
 * one recursive attribute object, built by whichever comes first, init_rec_mutex_attr() or a
 * constructor. The scope guards lock on construction and unlock on destruction.
 */
#include "runtime/rec_mutex.h"

#include <cstdio>
#include <cstdlib>

#include "base/exception.h"

namespace vopa {

namespace {

pthread_mutexattr_t* make_recursive_attr() {
  // Never destroyed: mutexes may be created while the process exits.
  auto* attr = new pthread_mutexattr_t;
  if (pthread_mutexattr_init(attr) != 0 ||
      pthread_mutexattr_settype(attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
    std::fputs("vopa: cannot create the recursive mutex attribute\n", stderr);
    std::abort();
  }
  return attr;
}

const pthread_mutexattr_t* recursive_attr() {
  // Initialisation of a function-local static is thread-safe, so racing first callers still get
  // one attribute object.
  static const pthread_mutexattr_t* const attr = make_recursive_attr();
  return attr;
}

}  // namespace

void init_rec_mutex_attr() { recursive_attr(); }

rec_mutex::rec_mutex() {
  if (pthread_mutex_init(&m_mutex, recursive_attr()) != 0) throw exception::function("rec_mutex");
}

rec_mutex::~rec_mutex() { pthread_mutex_destroy(&m_mutex); }

void rec_mutex::lock() {
  if (pthread_mutex_lock(&m_mutex) != 0) throw exception::function("lock");
}

void rec_mutex::unlock() {
  if (pthread_mutex_unlock(&m_mutex) != 0) throw exception::function("unlock");
}

// If lock() throws, the object was never constructed and its destructor won't unlock a mutex it
// doesn't hold.
rec_lock::rec_lock(rec_mutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }

rec_lock::~rec_lock() {
  try {
    unlock();
  } catch (...) {
  }
}

void rec_lock::unlock() {
  if (!m_mutex) return;
  rec_mutex* held = m_mutex;
  // Forgotten before the unlock, so if that throws, the destructor doesn't try a second time.
  m_mutex = nullptr;
  held->unlock();
}

slock::slock(pthread_mutex_t& mutex) : m_mutex(&mutex) {
  if (pthread_mutex_lock(m_mutex) != 0) throw exception::function("slock");
}

slock::~slock() { pthread_mutex_unlock(m_mutex); }

}  // namespace vopa
