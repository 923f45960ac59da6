#pragma once

#include <pthread.h>

namespace vopa {

// A recursive POSIX mutex: the thread that holds it may lock it again and
// must unlock it as often. All recursive mutexes of a module share one
// attribute object.
class rec_mutex {
 public:
  // Throws the function exception "rec_mutex" when the mutex cannot be made.
  rec_mutex();
  ~rec_mutex();
  rec_mutex(const rec_mutex&) = delete;
  rec_mutex& operator=(const rec_mutex&) = delete;

  // Throw the function exceptions "lock" and "unlock" on failure.
  void lock();
  void unlock();

 private:
  pthread_mutex_t m_mutex;
};

// Holds a rec_mutex for a scope.
class rec_lock {
 public:
  explicit rec_lock(rec_mutex* mutex);
  explicit rec_lock(rec_mutex& mutex) : rec_lock(&mutex) {}
  // Unlocks unless unlock() already did; errors are swallowed.
  ~rec_lock();
  rec_lock(const rec_lock&) = delete;
  rec_lock& operator=(const rec_lock&) = delete;

  // Unlocks before the end of the scope and forgets the mutex.
  void unlock();

 private:
  rec_mutex* m_mutex;
};

// Holds a plain POSIX mutex for a scope.
class slock {
 public:
  // Throws the function exception "slock" when the mutex cannot be locked.
  explicit slock(pthread_mutex_t& mutex);
  ~slock();
  slock(const slock&) = delete;
  slock& operator=(const slock&) = delete;

 private:
  pthread_mutex_t* m_mutex;
};

// Creates the attribute object shared by every rec_mutex of the module, once;
// the process aborts when that fails. Start-up calls it through
// init_vopalock; a rec_mutex made before start-up (a static object) creates it
// on first use.
void init_rec_mutex_attr();

}  // namespace vopa
