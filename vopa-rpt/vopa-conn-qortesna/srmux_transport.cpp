/*
 * Forwards one service's transport calls to the multiplexer its owner holds, adding the channel
 * number when sending. Apart from disconnect(), the operations go through current_mux() each time
 * instead of keeping the multiplexer, so an ended connection is noticed at the next call.
 */
#include "vopa-conn-qortesna/srmux_transport.h"

#include <utility>

#include "runtime/big_lock.h"

namespace vopa {

rptSRMux::srmux_transport::srmux_transport(object<rptSRMux> owner, long long channel,
                                           std::string name)
    : m_owner(std::move(owner)), m_channel(channel), m_name(std::move(name)) {}

void rptSRMux::srmux_transport::send(const netbuf& data) {
  m_owner->current_mux()->send(m_channel, data, false);
}

void rptSRMux::srmux_transport::disconnect() { m_owner->disconnect(); }

void rptSRMux::srmux_transport::set_sink(object<rptTransportSink> sink) {
  big_lock_guard lock;
  // A connection that ended keeps no sinks: its services all had broken().
  m_owner->current_mux();
  // Adds the entry when the channel has none yet.
  m_owner->m_channels[m_channel] = std::move(sink);
}

void rptSRMux::srmux_transport::no_delay() { m_owner->current_mux()->no_delay(); }

int64_t rptSRMux::srmux_transport::last_received() {
  return m_owner->current_mux()->last_received();
}

void rptSRMux::srmux_transport::ioctl(const std::string& request, std::string& reply) {
  m_owner->current_mux()->ioctl(request, reply);
}

}  // namespace vopa
