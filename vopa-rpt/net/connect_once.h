#pragma once

#include <mutex>

#include "base/exception.h"
#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"

namespace vopa {

// The caller's connect sink inside a layer that stands between a connecting
// operation and that caller (a time-out, a TLS handshake, a tunnel's
// handshake): held until the one outcome is handed out, then gone. Whatever
// the layer gets, a late connection, a second failure, a timer and the
// connecting code reporting at the same moment on different threads, the
// caller hears exactly one outcome, connected() or failed().
//
// Every call may come from any thread; of concurrent takes exactly one gets
// the sink.
class netmt_connect_once {
 public:
  netmt_connect_once() = default;
  explicit netmt_connect_once(refc_obj<i_netmt_connect_sink> sink) noexcept : m_sink(std::move(sink)) {}
  netmt_connect_once(const netmt_connect_once&) = delete;
  netmt_connect_once& operator=(const netmt_connect_once&) = delete;

  // The sink, to hand it the outcome or pass it on; empty once taken.
  refc_obj<i_netmt_connect_sink> take() noexcept;

  // take() for a connection that has arrived: when the sink was already
  // taken nobody waits for the connection any more, so it is disconnected
  // (what disconnect throws passes on) and the handle is empty.
  refc_obj<i_netmt_connect_sink> take_or_close(const refc_obj<i_netmt_transport>& transport);

  // Takes the sink and tells it failed(reason); nothing once taken. What the
  // sink throws passes on.
  void failed(const exception& reason);

  // Whether the outcome has not been handed out yet.
  bool pending() const noexcept;

  // The sink, still held here (empty once taken): for a step that may fail,
  // and then report through this holder, before the sink is passed on.
  refc_obj<i_netmt_connect_sink> peek() const noexcept;

 private:
  mutable std::mutex m_mutex;
  refc_obj<i_netmt_connect_sink> m_sink;
};

}  // namespace vopa
