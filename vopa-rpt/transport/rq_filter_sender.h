#pragma once

#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "transport/rq_filter_sink.h"

namespace vopa::rq_filter {

// The transport the user gets in place of the underlying one. Dropping it
// does not end the connection; disconnect() does.
class filter::sink::sender : public rptTransport {
 public:
  explicit sender(object<sink> s);

  // Queues one packet and sends what is due; taken in every state. A
  // failure of the queue closes the connection and is thrown.
  void send(const netbuf& data) override;
  // Gives the connection up; the user's sink hears broken() inside the call.
  void disconnect() override;
  void set_sink(object<rptTransportSink> user) override;
  // Also applied to every later transport of the connection.
  void no_delay() override;
  // When anything, a handshake answer included, last arrived.
  int64_t last_received() override;
  // Passed to the current transport; without one the function exception
  // "get".
  void ioctl(const std::string& request, std::string& reply) override;

 private:
  const object<sink> m_sink;
};

}  // namespace vopa::rq_filter
