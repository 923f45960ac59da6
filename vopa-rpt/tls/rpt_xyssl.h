#pragma once

#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "rpt/rpt_pass_through.h"
#include "rpt/rpt_transport.h"
#include "tls/xyssl.h"
#include "tls/xyssl_ctx.h"

namespace vopa {

// A relay-stack layer that runs TLS between the layer above (its sink) and
// the layer below (its lower transport). Every operation runs under the big
// lock; all work happens in the caller's thread inside send, received and
// start.
//
// Order of use: construct, make it the sink of lower, start(lower). The
// handshake then runs on the bytes lower delivers; once it completes the
// sink gets queue_empty() and data flows both ways. Plaintext sent before
// that waits and goes out right after completion. The sink hears broken()
// exactly once when the layer ends (engine error, the peer's closing alert,
// either side's disconnect, lower's broken).
//
// Calls that the sink makes from inside one of its own events (a send from
// received or queue_empty) do not re-enter the delivery loop: they only hand
// their data to the engine, and the events they cause (queue_empty, further
// plaintext) are delivered by the outer call after the current event has
// returned. So a sink that answers every event cannot grow the stack.
//
// The control calls pass down (rptPassThrough).
class rptXYSSL : public rptPassThrough {
 public:
  enum state_t : int32_t { client_handshake = 0, server_handshake = 1, established = 2, closed = 3 };

  // The context must be fresh and used by nothing else: this layer installs
  // its hooks on the context's connection.
  rptXYSSL(object<rptTransportSink> sink, object<xyssl_ctx> context, bool server);
  ~rptXYSSL() override;
  rptXYSSL(const rptXYSSL&) = delete;
  rptXYSSL& operator=(const rptXYSSL&) = delete;

  // Takes lower and runs the first handshake pass (a client sends its hello).
  // Throws vopa::exception for "flush" when the layer has closed.
  void start(object<rptTransport> lower);

  // rptTransport. send throws for "flush" when the layer has closed.
  void send(const netbuf& data) override;
  void disconnect() override;
  // Throws for "set_sink" on an empty sink or after disconnect.
  void set_sink(object<rptTransportSink> sink) override;

  // rptTransportSink, for the events of lower.
  void received(const netbuf& data) override;
  void queue_empty() override;

  // True once the handshake has succeeded or the layer has closed.
  bool handshake_done();

 private:
  void flush();
  void run_deliveries();
  void write_out();
  void deliver_received(const netbuf& plain);
  void deliver_queue_empty();
  object<rptXYSSL> keep_alive();

  static int send_hook(void* context, const unsigned char* buffer, size_t length);
  static int recv_hook(void* context, unsigned char* buffer, size_t length);

  netbuf m_out;  // plaintext not yet handed to the engine
  netbuf m_in;   // TLS bytes from lower not yet taken by the engine
  int32_t m_state;
  object<xyssl> m_tls;
  // A sink event is being delivered: nested flushes only write.
  bool m_delivering = false;
  // The sink is owed a queue_empty() once out is empty while established.
  bool m_queue_empty_owed = false;
};

}  // namespace vopa
