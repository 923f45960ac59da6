#include "runtime/big_lock.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "runtime/rec_mutex.h"
#include "runtime/runtime_hooks.h"

namespace vopa {

void (*vopa_lock)() = nullptr;
void (*vopa_unlock)() = nullptr;

namespace {

// Created once and never destroyed: threads may still take the lock while
// the process exits.
rec_mutex* own_big_lock = nullptr;

// The threads that must never take the big lock. It has a mutex of its own,
// not the big lock, so that a listener thread registering itself never waits
// for a holder of the big lock. Every change bumps the generation, so each
// thread re-reads the set only after it has changed.
struct forbidden_threads {
  std::mutex mutex;
  std::unordered_set<unsigned long long> ids;
  std::atomic<unsigned long> generation{0};
};

forbidden_threads& forbidden() {
  static forbidden_threads* const set = new forbidden_threads;
  return *set;
}

// A thread that registered itself leaves the set when it ends, because the
// system hands its id to a later thread.
struct self_registration {
  unsigned long long id = 0;
  ~self_registration() {
    if (!id) return;
    forbidden_threads& set = forbidden();
    std::lock_guard<std::mutex> hold(set.mutex);
    if (set.ids.erase(id)) set.generation.fetch_add(1, std::memory_order_release);
  }
};
thread_local self_registration registered_self;

#ifdef VOPA_LOCK_CHECKS
thread_local unsigned long checked_generation = 0;
thread_local bool big_lock_forbidden_here = false;

[[noreturn]] void die_forbidden() {
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr,
               "vopa: thread '%s' (id %llu) took the big lock, but it is registered as a "
               "thread that must never take it\n",
               name, static_cast<unsigned long long>(pthread_self()));
  std::abort();
}

void check_may_take_big_lock() {
  forbidden_threads& set = forbidden();
  if (set.generation.load(std::memory_order_acquire) != checked_generation) {
    std::lock_guard<std::mutex> hold(set.mutex);
    big_lock_forbidden_here = set.ids.count(static_cast<unsigned long long>(pthread_self())) != 0;
    checked_generation = set.generation.load(std::memory_order_relaxed);
  }
  if (big_lock_forbidden_here) die_forbidden();
}
#endif

void lock_own() {
#ifdef VOPA_LOCK_CHECKS
  check_may_take_big_lock();
#endif
  own_big_lock->lock();
}

void unlock_own() { own_big_lock->unlock(); }

}  // namespace

void init_vopalock() {
  init_rec_mutex_attr();
  if (own_big_lock || vopa_lock || vopa_unlock) return;
  own_big_lock = new rec_mutex;
  vopa_lock = lock_own;
  vopa_unlock = unlock_own;
}

void vopa_lock_forbidden(unsigned long long thread_id) {
  if (x_vopa_lock_forbidden) return x_vopa_lock_forbidden(thread_id);
  forbidden_threads& set = forbidden();
  {
    std::lock_guard<std::mutex> hold(set.mutex);
    if (set.ids.insert(thread_id).second) set.generation.fetch_add(1, std::memory_order_release);
  }
  if (thread_id == static_cast<unsigned long long>(pthread_self())) registered_self.id = thread_id;
}

}  // namespace vopa
