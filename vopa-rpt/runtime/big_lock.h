#pragma once

// The process-wide recursive big lock, under which protocol objects exchange
// sinks and transports. Callers go through the two function pointers, so a
// plug-in's copy of the runtime takes the host's lock. A holder may take it
// again.
//
// Lock order, outermost first; a thread holding a lock takes only locks
// listed below it:
//   1. the big lock;
//   2. the object registry's lock, a future's lock;
//   3. the scheduler's task_lock(), a thread pool's lock;
//   4. the thread bookkeeping mutex (base/thread.h), which nothing is taken
//      under.
// A semaphore's own mutex and the set of forbidden threads below are held
// only inside their own calls and take nothing else.
namespace vopa {

extern void (*vopa_lock)();
extern void (*vopa_unlock)();

// Creates the recursive-mutex attribute of the module and then the module's
// own big lock, unless the module has one or the pointers are already bound
// to a host's.
void init_vopalock();

// Registers a thread that must never take the big lock (a poll listener
// thread, which must never block). Forwards to the host when bound. With
// VOPA_LOCK_CHECKS, a registered thread that takes the module's big lock
// aborts the process with a message on stderr naming the thread.
// A thread that registers itself (the usual way) is forgotten when it ends.
// An id registered by another thread stays registered, and the system reuses
// the ids of ended threads, so register a thread from elsewhere only when it
// lives until the process ends.
void vopa_lock_forbidden(unsigned long long thread_id);

// Holds the big lock for a scope.
class big_lock_guard {
 public:
  big_lock_guard() { vopa_lock(); }
  ~big_lock_guard() { vopa_unlock(); }
  big_lock_guard(const big_lock_guard&) = delete;
  big_lock_guard& operator=(const big_lock_guard&) = delete;
};

}  // namespace vopa
