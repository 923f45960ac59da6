#pragma once

#include <string>

#include "base/exception.h"
#include "base/executor.h"
#include "base/live_counters.h"
#include "base/netbuf.h"
#include "base/refc_obj.h"
#include "net/netmt_packet_handled.h"

// The interfaces through which the parts of the socket layer ("netmt") meet:
// a transport that is sent to, the sink that receives one transport's events,
// and the sinks that receive a new transport or the reason why there is none.
// Layers stack: a layer is the sink of the transport below it and a transport
// to the layer above it; a connecting operation is a chain of connect sinks.
//
// Every interface but i_netmt_ioctl is counted (refc_obj_class, held through
// refc_obj handles); an object lives while a handle refers to it.
namespace vopa {

// The largest piece that the TLS layers read or write, and the compressor
// produces, in one step. The TCP socket is not bound by it: each sendmsg
// gathers what its send queue holds, up to 1 MiB.
inline constexpr int network_chunk = 65535;

// Live objects of the socket layer, for inspecting a running process. Every
// concrete transport, sink and accept-connection (connect sinks included)
// carries an object_counter of its kind; one that is both a transport and a
// sink counts in both.
extern live_counter g_netmt_transport_counter;
extern live_counter g_netmt_sink_counter;
extern live_counter g_netmt_accept_connection_counter;

// Synchronous control by text. A receiver that understands request writes its
// answer to reply; an empty reply means "unknown request". A layer passes the
// requests it does not know to the layer below, so a TCP socket's requests
// ("tcpip::tcp", "tcpip::tcp::set_max_send::1400", ...) work through every
// layer above it. The TCP socket throws the function exception "ioctl" for a
// request outside its vocabulary.
class i_netmt_ioctl {
 public:
  virtual ~i_netmt_ioctl() = default;
  virtual void ioctl(const std::string& request, std::string& reply) = 0;
};

// A byte transport. Every operation may be called from any thread and none
// blocks on the network; the transport serialises its work on its executor.
class i_netmt_transport : public virtual refc_obj_class, public virtual i_netmt_ioctl {
 public:
  ~i_netmt_transport() override = default;

  void ioctl(const std::string& request, std::string& reply) override = 0;

  // Takes the bytes of data and the reference of token (both are left empty)
  // and queues them behind everything sent before, in call order; returns at
  // once. When this call's bytes have been written out in full (for TCP: are
  // in the kernel), the token is released. An empty buffer with a token
  // writes nothing; its token is released once every earlier send has been
  // written. After the connection has ended, data and token are dropped and
  // the token is released.
  virtual void send(netbuf& data, netmt_packet_handled& token) = 0;

  // Ends the connection on the transport's executor; the sink then gets
  // error() naming the disconnect, and nothing after it.
  virtual void disconnect() = 0;

  // Where the transport works and delivers every event of its sink: one job
  // at a time, in posting order. A layer above runs its own jobs here too, so
  // all work of one connection is serialised without locks.
  virtual vopa::executor executor() = 0;

  // send(data, token) with a fresh, empty token.
  void send(netbuf& data) {
    netmt_packet_handled none;
    send(data, none);
  }
};

// The receiver of one transport's events. Events come on the transport's
// executor, one at a time. For a TCP socket that is a poll listener thread,
// which must never block nor take the big lock: a sink that needs either
// moves its events elsewhere (i_netmt_executor_sink::forward_to_executor).
// Exceptions thrown by an event are caught and dropped by the transport.
class i_netmt_sink : public virtual refc_obj_class {
 public:
  // The connection is over, for whatever reason (peer closed, disconnect,
  // system error, a layer's protocol failure). Called at most once; nothing
  // follows it, and the transport then lets go of its sink.
  virtual void error(const exception& reason) = 0;

  // Bytes have arrived; data belongs to the sink. The token stands for these
  // bytes: while the sink keeps a copy they count as unhandled, when the last
  // copy is released they count as handled. A sink that keeps no copy has
  // handled them when received returns. The token may be empty (no
  // accounting); both cases are treated alike. A layer that turns received
  // bytes into bytes for the layer above hands on the token of the bytes it
  // consumed.
  virtual void received(netbuf& data, netmt_packet_handled& token) = 0;

  // The send queue has become empty after holding data: the only signal that
  // the sender may send more.
  virtual void queue_empty() = 0;

  ~i_netmt_sink() override = default;
};

// A sink that names the executor on which it wants its events.
class i_netmt_executor_sink : public virtual i_netmt_sink {
 public:
  virtual vopa::executor executor() = 0;
  ~i_netmt_executor_sink() override = default;

  // A sink for a transport that posts each event of that transport, in
  // order, to this sink's executor (defined with the socket adapters).
  refc_obj<i_netmt_sink> forward_to_executor();
};

// The receiver of a new transport.
class i_netmt_accept_connection : public virtual refc_obj_class {
 public:
  // Before returning, the receiver stores in sink the i_netmt_sink that is to
  // receive the transport's events; left empty, no events are delivered and
  // received bytes are discarded. The transport delivers nothing before
  // connected has returned. A receiver that does not want the transport calls
  // its disconnect(): dropping the handle does not close a TCP socket, which
  // stays open while its listener holds it. Exceptions thrown here are caught
  // and dropped by the caller.
  virtual void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) = 0;
  ~i_netmt_accept_connection() override = default;
};

// The receiver of the outcome of one connecting operation, which reports
// exactly one outcome: connected() with the new transport, or failed() with
// the reason. A transport is always delivered this way, never returned.
class i_netmt_connect_sink : public virtual i_netmt_accept_connection {
 public:
  virtual void failed(const exception& reason) = 0;
  ~i_netmt_connect_sink() override = default;
};

}  // namespace vopa
