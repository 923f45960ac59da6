#include "conn/connection_pool.h"

#include <atomic>

#include "runtime/big_lock.h"
#include "runtime/hardware_threads.h"

namespace vopa {
namespace {

// Set once, under the big lock; read without it, since connect sinks look
// for the pool on listener threads, which must never take the big lock.
std::atomic<thread_pool*> shared_pool{nullptr};

}  // namespace

int netmt_connections_limit(unsigned hardware_threads) {
  if (hardware_threads < 6) return 24;
  return static_cast<int>(hardware_threads) * 4;
}

void init_netmt_connections() {
  big_lock_guard guard;
  if (shared_pool) return;
  // Lives for the whole process: workers may still run at exit.
  shared_pool.store(
      new thread_pool(netmt_connections_limit(static_cast<unsigned>(hardware_threads())), 5000,
                      thread::normal),
      std::memory_order_release);
}

void init_conn_at_() { init_netmt_connections(); }

const thread_pool* netmt_connections() { return shared_pool.load(std::memory_order_acquire); }

}  // namespace vopa
