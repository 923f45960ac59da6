#pragma once

#include <optional>

#include "net/netmt_transport.h"
#include "runtime/live_counters.h"
#include "runtime/queued_executor.h"
#include "runtime/thread_pool.h"
#include "transport/netmt_2_tr.h"

namespace vopa {

// The socket-layer receiver of one adapter: runs each event of the
// connection under the big lock and hands it to the adapter and its sink.
// Holds the adapter until the first socket error or its own destruction,
// either of which disconnects it.
class netmt_2_tr::fwdsink final : public i_netmt_executor_sink {
 public:
  // For a connection with its own event thread: events run on the caller's
  // thread.
  explicit fwdsink(object<netmt_2_tr> target);
  // The events are to run on a queued executor of their own over pool
  // (through forward_to_executor); pool must outlive the forwarder.
  fwdsink(object<netmt_2_tr> target, const thread_pool& pool);
  ~fwdsink() override;

  vopa::executor executor() override;
  // Logs the reason, detaches the adapter and disconnects it. After that,
  // throws the empty-handle error and changes nothing.
  void error(const exception& reason) override;
  // Refreshes last_received and passes the bytes on; the token is not kept.
  void received(netbuf& data, netmt_packet_handled& token) override;
  void queue_empty() override;

 private:
  object_counter<&g_netmt_sink_counter> m_counter;
  std::optional<queued_executor> m_executor;
  object<netmt_2_tr> m_target;
};

}  // namespace vopa
