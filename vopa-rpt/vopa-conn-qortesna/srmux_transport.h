#pragma once

#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace vopa {

// One named service's byte transport: its sends go to the multiplexer on
// the service's channel, its sink is the one the named services route that
// channel to. It keeps the named services alive; releasing it neither closes
// the channel nor removes its sink. Every operation after the connection
// ended throws the function exception "get".
class rptSRMux::srmux_transport : public rptTransport {
 public:
  srmux_transport(object<rptSRMux> owner, long long channel, std::string name);

  void send(const netbuf& data) override;
  // Ends the whole connection, every service with it.
  void disconnect() override;
  // Replaces the sink registered for the channel.
  void set_sink(object<rptTransportSink> sink) override;
  void no_delay() override;
  int64_t last_received() override;
  void ioctl(const std::string& request, std::string& reply) override;

 private:
  object<rptSRMux> m_owner;
  long long m_channel;
  std::string m_name;
};

}  // namespace vopa
