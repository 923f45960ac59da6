#pragma once

#include <pthread.h>

#include <string>

#include "runtime/rec_mutex.h"
#include "runtime/semaphore.h"

namespace vopa {

// A named thread object whose subclass supplies run(). It is started once
// with detach() and runs run() once on a detached POSIX thread.
//
// Ending a thread object, in one of two ways:
//  - Auto-delete: created with new and the flag set, the object deletes
//    itself after run() has returned. Nobody else deletes it, and after
//    detach() only run() itself may touch it.
//  - Owned: the owner deletes it. Derived members are destroyed before this
//    base's destructor runs, so a derived class whose object may be destroyed
//    while started must first make run() end and then call synchronize() in
//    its own destructor. With VOPA_LOCK_CHECKS the base destructor aborts
//    with a message naming the thread when run() is still going; without, it
//    waits for run() to return. An object that was never started is destroyed
//    at once.
class thread {
 public:
  // Threads run at the system's default priority.
  enum priority { normal = 0 };

  // A non-empty name becomes name + ":" + n and names the system thread (its
  // first 15 bytes); an empty name stays empty.
  thread(bool auto_delete, std::string name, int n);
  virtual ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // The thread's body.
  virtual void run() = 0;

  // Starts the thread. Throws the function exception "detach" when it was
  // started before or the system thread cannot be created; every failure is
  // counted in thread_startup_error and logged under "thread startup".
  void detach(priority p);

  // Blocks until run() has returned; returns at once when it has, or when
  // the thread was never started.
  void synchronize();

  const std::string& name() const { return m_name; }

 private:
  static void* start(void* self);
  void run_guarded();

  std::string m_name;
  semaphore m_done;  // 1 while run() is not going
  bool m_auto_delete;
  bool m_started = false;
  pthread_t m_handle{};
};

// The calling thread's POSIX handle.
pthread_t get_current_thread_id();

// Stores the diagnostic switch for listing threads.
void print_threads(bool on);

// The recursive mutex of the module's thread bookkeeping; the watchdog
// sections keep their records under it too. Held only for bookkeeping,
// innermost in the lock order of base/big_lock.h.
rec_mutex& thread_bookkeeping_mutex();

// Started vopa::threads whose run() has not yet returned, and the most seen
// at once.
struct thread_counts {
  int running;
  int highest;
};
thread_counts current_thread_counts();

// Module initialiser: seeds srand with the time, sets up the bookkeeping and
// the attribute of detached threads (a stack of at most 2 MiB). Throws the
// function exception "init_thread" when the attribute cannot be made.
void init_thread();

}  // namespace vopa
