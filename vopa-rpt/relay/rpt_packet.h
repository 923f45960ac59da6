#pragma once

#include <string>

#include "runtime/executor.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "rpt/rpt_pass_through.h"
#include "rpt/rpt_transport.h"

namespace vopa {

// Keeps message boundaries over a byte transport. Each packet travels as its
// length in decimal digits, a line feed and the payload; a line reading "OK"
// where a length is expected is dropped. The user above hears every received
// packet and the final broken() as events posted to the executor, never from
// the receiving thread and never under the big lock.
//
// The receiver trusts nothing: a length line must be digits only, must end
// within the first 20 bytes and must not claim more than the cap given at
// construction. Anything else disconnects, so a peer can neither make the
// input grow without end nor make it wait for gigabytes.
//
// The control calls pass down (rptPassThrough); set_sink accepts an empty
// sink, and received bytes then wait for the next one.
//
// After disconnect() nothing waits for a start any more: frames kept from
// before are freed, and a later send is dropped with a log line instead of
// growing the memory of a dead connection.
class rptPacket : public rptPassThrough {
 public:
  // A cap that suits the control RPC, whose messages are small.
  static constexpr int control_rpc_max_payload = 4 * 1024 * 1024;

  // Throws the function exception "rptPacket" for an empty executor or a
  // negative cap.
  rptPacket(const executor& executor, int max_payload);
  ~rptPacket() override;

  // Attaches the byte transport below (which already has this object as its
  // sink) and sends whatever was sent before, in one write.
  void start(object<rptTransport> transport);

  // rptTransport, for the user above. Keeps the frame until start(), drops
  // it after disconnect().
  void send(const netbuf& payload) override;
  void disconnect() override;

  // rptTransportSink, for the transport below.
  void received(const netbuf& data) override;
  void queue_empty() override;

 private:
  // Delivers every complete packet in the input while there is a sink;
  // throws the function exception "received" for a length line that breaks
  // the rules.
  void parse_input();
  // The payload length announced by a length line; throws as above.
  int read_length(const std::string& line) const;
  void post_received(const object<rptTransportSink>& sink, const netbuf& payload);

  executor m_executor;
  int m_max_payload;
  netbuf m_input;    // received bytes not yet consumed
  netbuf m_pending;  // frames sent before there was a transport
  bool m_disconnected = false;
};

}  // namespace vopa
