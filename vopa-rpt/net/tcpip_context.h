#pragma once

#include <sys/uio.h>

#include <functional>
#include <memory>
#include <vector>

#include "runtime/executor.h"
#include "runtime/refc_obj.h"
#include "runtime/thread_pool.h"
#include "net/socket_event_listener.h"
#include "net/tcp_settings.h"

// The socket layer's process-wide context: one poll listener thread per
// hardware thread, each with its slot of per-thread state, and the two
// thread pools of the connecting code. netmt_tcpip_init builds it at
// start-up; it lives until the process ends.
//
// A descriptor belongs to the slot numbered descriptor modulo the listener
// count: the connection attempt and the TCP socket made from it run all
// their work on that slot's listener thread.
namespace vopa {

// One listener thread's share of the socket layer.
struct listener_slot {
  refc_obj<i_socket_event_listener> listener;
  // The slot's process-wide TCP setting values and its live sockets; touched
  // only on the listener thread.
  tcpip_common::tcp_socket_global_settings settings;
  // The gather array of the send path of the slot's sockets
  // (sysconf(_SC_IOV_MAX) entries, else 1024); touched only on the listener
  // thread.
  std::vector<iovec> iovecs;
};

class tcpip_context {
 public:
  // The context; the function exception "tcpip_context" before
  // netmt_tcpip_init has built it.
  static tcpip_context& instance();

  int listener_count() const { return static_cast<int>(m_slots.size()); }
  listener_slot& slot_of(int descriptor);

  // The executor of the slot's listener thread.
  static executor listener_executor(const listener_slot& slot) {
    return executor_f<i_socket_event_listener>::of(slot.listener.get_or_null());
  }

  // Runs the blocking name resolution: at most 20 threads, 100 ms idle.
  executor resolver_pool() const { return m_resolver_pool.as_executor(); }
  // Carries the connectors' serialised jobs: as many threads as listeners,
  // 500 ms idle.
  executor connect_pool() const { return m_connect_pool.as_executor(); }

  // Runs job on every slot's table, on that slot's listener thread; what job
  // throws is dropped. The place behind the two process-wide settings objects.
  static void post_to_each_table(
      const std::function<void(tcpip_common::tcp_socket_global_settings&)>& job);

  // Process-wide TCP settings: values given to live_sockets() reach every
  // open socket and every later one; those given to new_sockets() only
  // sockets created from then on.
  tcpip_common::tcp_socket_settings& live_sockets() { return m_live_sockets; }
  tcpip_common::tcp_socket_settings& new_sockets() { return m_new_sockets; }

 private:
  friend void netmt_tcpip_init();
  explicit tcpip_context(int listeners);

  std::vector<std::unique_ptr<listener_slot>> m_slots;
  thread_pool m_resolver_pool;
  thread_pool m_connect_pool;
  tcpip_common::global_tcp_settings<tcpip_context, true> m_live_sockets;
  tcpip_common::global_tcp_settings<tcpip_context, false> m_new_sockets;
};

// Builds the context: the iovec budget, the two pools and one listener per
// hardware thread (each listener thread registers itself as one that must
// never take the big lock). The start-up sequence calls it; a later call
// does nothing. An exception while a listener starts propagates, and a later
// call tries again.
void netmt_tcpip_init();

}  // namespace vopa
