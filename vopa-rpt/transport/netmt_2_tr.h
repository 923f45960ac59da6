#pragma once

#include <cstdint>
#include <string>

#include "net/netmt_transport.h"
#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "runtime/refc_obj.h"

namespace vopa {

// The relay stack's transport over one socket-layer connection. Every
// operation, and every event of the connection, runs under the big lock, so
// the sink may call back into the transport from its callbacks. The events
// run on the connection's own thread when it has one (the "own_thread"
// ioctl), otherwise one at a time and in order on the connection pool
// (init_netmt_connections), never on a poll listener thread.
//
// A disconnect, from above or through a socket error, empties the adapter
// before the sink hears broken(), so the sink hears it once.
class netmt_2_tr final : public rptTransport {
 public:
  class fwdsink;

  // The adapter over transport, reporting to sink (an empty sink: received
  // bytes only refresh last_received). Puts into events the receiver to give
  // the socket layer for this connection. Throws the function exception
  // "init_netmt_connections" when a connection without its own event thread
  // finds no connection pool; the connection is then disconnected.
  static object<netmt_2_tr> create(refc_obj<i_netmt_transport> transport,
                                   object<rptTransportSink> sink, refc_obj<i_netmt_sink>& events);
  ~netmt_2_tr() override;

  // Queues a copy that shares data's chunks; the empty-handle error once
  // disconnected.
  void send(const netbuf& data) override;
  void disconnect() override;
  void set_sink(object<rptTransportSink> sink) override;
  void no_delay() override;
  int64_t last_received() override;
  // request is a packet whose last string is the command:
  //   "get_dst", "get_src"  push the remote / local IPv4 address (unsigned),
  //                         then the port (unsigned short);
  //   "set_sndbuf"          pops an int and sets the socket's send buffer.
  // Any other command throws the function exception "ioctl". A connection
  // without TCP settings fails every request with the error of
  // get_tcp_socket_interface.
  void ioctl(const std::string& request, std::string& answer) override;

 private:
  netmt_2_tr(refc_obj<i_netmt_transport> transport, object<rptTransportSink> sink);

  // The socket-layer connection; the empty-handle error once disconnected.
  const refc_obj<i_netmt_transport>& connection() const;

  refc_obj<i_netmt_transport> m_transport;
  object<rptTransportSink> m_sink;
  int64_t m_last_received;
};

}  // namespace vopa
