#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"
#include "net/tcp_settings.h"

namespace tcpip_common {

// The socket layer's transport over one connected TCP socket. It lives on
// the poll listener thread of its descriptor's slot (descriptor modulo the
// listener count): every read, write, setting change and close runs there,
// one at a time. Queued data is written with sendmsg straight from the
// callers' buffers; each readiness event reads what the kernel holds with
// one recv. Received bytes whose handled tokens are still out count against
// the max_unhandled setting (524288 by default): above it the socket stops
// reading until enough tokens are released.
//
// The connecting code makes one from a connected descriptor and starts it:
//
//   auto socket = tcpip_common::tcp_socket::create(fd);   // owns fd now
//   socket->start("connect", connect_sink);
//
// The events and sink calls run on a listener thread, which must never
// block or take the big lock.
class tcp_socket : public tcp_socket_settings,
                   public vopa::tcp_socket_interface,
                   public tcp_socket_apply_setting,
                   public vopa::i_netmt_transport {
 public:
  // Takes over a connected, non-blocking TCP descriptor; from now on it is
  // closed when the socket closes, or, for a socket never started, when its
  // last handle goes. Needs the socket layer's context (netmt_tcpip_init):
  // before it, throws the function exception "tcpip_context" and closes the
  // descriptor.
  static vopa::refc_obj<tcp_socket> create(int descriptor);

  // Posts to the socket's executor one job that initialises the socket (it
  // reads both addresses, joins its slot's settings table and registers for
  // reading) and then calls sink's connected() with the socket's own sink
  // slot, so no read can overtake it. When the initialisation fails, sink's
  // failed() gets the error instead and the socket closes when its last
  // handle goes. Exceptions of the sink are dropped. name appears in the log
  // line of the connection ("connect" for outgoing connections).
  virtual void start(const std::string& name, vopa::refc_obj<vopa::i_netmt_connect_sink> sink) = 0;
};

}  // namespace tcpip_common
