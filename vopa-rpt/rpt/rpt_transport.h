#pragma once

#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"
#include "runtime/object.h"

// The two interfaces every layer of the relay stack is built from. A layer is
// an rptTransport (the layer above sends to it; it owns the layer below) and
// an rptTransportSink (it hears the events of the layer below). Layers hold
// each other through vopa::object handles and meet under the process-wide big
// lock (base/big_lock.h).

class rptTransportSink;

// The sending side of a layer.
class rptTransport {
 public:
  // Hands data to the layer for sending, in order. May throw vopa::exception.
  virtual void send(const vopa::netbuf& data) = 0;
  // Tears the layer down: no further events, the sink hears broken() once,
  // the lower transport is disconnected. A second call does no harm.
  virtual void disconnect() = 0;
  // Replaces the receiver of this layer's events.
  virtual void set_sink(vopa::object<rptTransportSink> sink) = 0;
  virtual ~rptTransport() = default;
  // Asks the stack to send without delay (TCP no-delay at the bottom);
  // passed down the stack, failures ignored.
  virtual void no_delay() = 0;
  // Relative time in milliseconds at which the bottom of the stack last
  // received data; passed down unchanged.
  virtual int64_t last_received() = 0;
  // A control request passed down unchanged to the bottom layer. request is a
  // vopa_packet whose last pushed string is the command name, its arguments
  // pushed before it; the bottom layer pushes its results onto reply. An
  // unknown command throws vopa::exception for "ioctl".
  virtual void ioctl(const std::string& request, std::string& reply) = 0;
};

// The receiving side of a layer.
class rptTransportSink {
 public:
  // Data arrived from the transport, in order.
  virtual void received(const vopa::netbuf& data) = 0;
  // The transport has gone (failure or disconnect); no further events follow.
  virtual void broken() = 0;
  // The transport has no more queued data of this sink; the sink may send
  // more. Also sent once when the transport becomes ready for data.
  virtual void queue_empty() = 0;
  virtual ~rptTransportSink() = default;
};
