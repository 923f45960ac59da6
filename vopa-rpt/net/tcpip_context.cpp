/*
 * Builds the socket layer's shared state once and hands it out. netmt_tcpip_init assembles the
 * whole context privately and publishes it with one atomic store, so instance finds either nothing
 * or a context with all its slots. The slot list does not change afterwards and is read without a
 * lock, while post_to_each_table reaches a slot's settings by a job on that slot's listener.
 */
#include "net/tcpip_context.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/exception.h"
#include "runtime/hardware_threads.h"

namespace vopa {
namespace {

std::atomic<tcpip_context*> the_context{nullptr};
std::mutex init_lock;

int iovec_budget() {
  const long max = sysconf(_SC_IOV_MAX);
  return max > 0 ? static_cast<int>(max) : 1024;
}

// A slot table job, run on the slot's listener thread.
struct table_job {
  std::function<void(tcpip_common::tcp_socket_global_settings&)> job;
  listener_slot* slot;
  void run() { job(slot->settings); }
};

}  // namespace

tcpip_context::tcpip_context(int listeners)
    : m_resolver_pool(20, 100, thread::normal), m_connect_pool(listeners, 500, thread::normal) {}

tcpip_context& tcpip_context::instance() {
  tcpip_context* context = the_context.load(std::memory_order_acquire);
  if (!context) throw exception::function("tcpip_context");
  return *context;
}

listener_slot& tcpip_context::slot_of(int descriptor) {
  // A negative remainder would turn into a huge index. With 8 listeners, descriptor 21 uses slot
  // 5.
  if (descriptor < 0) throw exception::function("slot_of");
  return *m_slots[static_cast<std::size_t>(descriptor % listener_count())];
}

void tcpip_context::post_to_each_table(
    const std::function<void(tcpip_common::tcp_socket_global_settings&)>& job) {
  for (const std::unique_ptr<listener_slot>& slot : instance().m_slots) {
    runnable r = runnable_f(std::make_unique<table_job>(table_job{job, slot.get()}));
    try {
      slot->listener->execute(r);
    } catch (...) {
      // The null run function leaves only the deleter and the data, so a refused job is freed
      // without running; the exception ends here and the remaining slots still get theirs.
      execute_runnable(runnable{nullptr, r.del, r.data});
    }
  }
}

void netmt_tcpip_init() {
  std::lock_guard<std::mutex> hold(init_lock);
  if (the_context.load()) return;

  const int listeners = hardware_threads();
  const int budget = iovec_budget();
  std::unique_ptr<tcpip_context> context(new tcpip_context(listeners));
  for (int n = 0; n < listeners; ++n) {
    auto slot = std::make_unique<listener_slot>();
    slot->iovecs.resize(static_cast<std::size_t>(budget));
    slot->listener = i_socket_event_listener::create();
    context->m_slots.push_back(std::move(slot));
  }
  // Never destroyed: sockets and their listeners live until the process ends.
  the_context.store(context.release(), std::memory_order_release);
}

}  // namespace vopa
