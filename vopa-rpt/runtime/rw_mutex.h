#pragma once

#include <pthread.h>

namespace vopa {

// A POSIX read-write lock: many readers together, or one writer alone. Not
// recursive: a thread must not take the write side while it holds either side.
class rw_mutex {
 public:
  // Throws the function exception "rw_mutex" when the lock cannot be made.
  rw_mutex();
  ~rw_mutex();
  rw_mutex(const rw_mutex&) = delete;
  rw_mutex& operator=(const rw_mutex&) = delete;

  // Each throws the function exception of its own name on failure.
  void lock_read();
  void unlock_read();
  void lock_write();
  void unlock_write();

 private:
  pthread_rwlock_t m_lock;
};

// Holds the read side for a scope; releasing swallows errors.
class rw_lock_r {
 public:
  explicit rw_lock_r(rw_mutex& mutex);
  ~rw_lock_r();
  rw_lock_r(const rw_lock_r&) = delete;
  rw_lock_r& operator=(const rw_lock_r&) = delete;

 private:
  rw_mutex* m_mutex;
};

// Holds the write side for a scope; releasing swallows errors.
class rw_lock_w {
 public:
  explicit rw_lock_w(rw_mutex& mutex);
  ~rw_lock_w();
  rw_lock_w(const rw_lock_w&) = delete;
  rw_lock_w& operator=(const rw_lock_w&) = delete;

 private:
  rw_mutex* m_mutex;
};

// Module initialiser; read-write locks need no shared set-up.
void rwlock_init();

}  // namespace vopa
