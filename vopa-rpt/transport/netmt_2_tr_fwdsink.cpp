/*
 * Carries the events of one connection up to the adapter's sink under the big lock. The sink is
 * looked up again for each event, so one replaced through set_sink takes effect from the next
 * event. Once error has let go of the adapter, later bytes and queue_empty events are dropped.
 */
#include "transport/netmt_2_tr_fwdsink.h"

#include <utility>

#include "log/fmt_dbg.h"
#include "runtime/big_lock.h"
#include "runtime/time_base.h"
#include "runtime/notify_sink.h"

namespace vopa {

netmt_2_tr::fwdsink::fwdsink(object<netmt_2_tr> target) : m_target(std::move(target)) {}

netmt_2_tr::fwdsink::fwdsink(object<netmt_2_tr> target, const thread_pool& pool)
    : m_executor(std::in_place, pool.as_executor()), m_target(std::move(target)) {}

netmt_2_tr::fwdsink::~fwdsink() {
  if (!m_target) return;
  try {
    m_target->disconnect();
  } catch (...) {
  }
}

vopa::executor netmt_2_tr::fwdsink::executor() {
  // Without an executor of its own, the forwarder runs each event directly on the thread that
  // reports it.
  return m_executor ? m_executor->as_executor() : vopa::executor::immediate();
}

void netmt_2_tr::fwdsink::error(const exception& reason) {
  big_lock_guard hold;
  // A second report finds the adapter detached: the empty-handle error.
  if (!m_target) throw exception::function("get");
  // Detached first, so that neither a nested event nor the destructor reaches the adapter again;
  // the local handle keeps it alive through disconnect.
  object<netmt_2_tr> target = std::move(m_target);
  fmt_dbg("netmt sink").fmt_verbose("transport broken: %1%", reason.description());
  target->disconnect();
}

void netmt_2_tr::fwdsink::received(netbuf& data, netmt_packet_handled&) {
  big_lock_guard hold;
  if (!m_target) return;
  m_target->m_last_received = relative_time();
  // Held for the call: the sink may replace itself or disconnect meanwhile.
  const object<rptTransportSink> sink = m_target->m_sink;
  if (!sink) return;
  notify_sink("netmt sink", [&] { sink->received(data); });
}

void netmt_2_tr::fwdsink::queue_empty() {
  big_lock_guard hold;
  if (!m_target) return;
  const object<rptTransportSink> sink = m_target->m_sink;
  if (!sink) return;
  notify_sink("netmt sink", [&] { sink->queue_empty(); });
}

}  // namespace vopa
