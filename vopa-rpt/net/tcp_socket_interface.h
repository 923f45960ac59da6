#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "net/tcp_settings.h"

// The settings handle of a connection: its calls travel down the transport
// stack as text ioctls and are answered by the TCP socket at the bottom, so
// it works through every layer that passes unknown ioctls on (TLS,
// WebSocket, ...).
//
//   auto tcp = vopa::get_tcp_socket_interface(transport);
//   tcp->set_max_send(1400);       // sends "tcpip::tcp::set_max_send::1400"
//   tcp->get_remote_address(nullptr, &port, &text);
namespace vopa {

class i_netmt_transport;

class i_tcp_socket_interface_handle : public tcp_socket_interface, public virtual refc_obj_class {
 public:
  // The TCP socket's answer to the TCP ioctls, run on the caller's thread:
  //   "tcpip::tcp"                         -> "1"
  //   "tcpip::tcp::set_<setting>::<value>" -> calls target's setter, "1"
  //   "tcpip::tcp::get_local_address::<flags>", "...get_remote_address::<flags>"
  //        -> a vopa_packet holding the address (flag 1), the port as int
  //           (flag 2) and the address_port text (flag 4), pushed in that
  //           order.
  // Returns false, reply untouched, for any other request. Values are read
  // as decimal text (a text without a number reads as 0); no-delay and
  // keep-alive are on when not 0.
  static bool implement_ioctl(tcp_socket_interface* target, const std::string& request,
                              std::string& reply);
};

// A settings handle for transport, which must answer "tcpip::tcp"; an empty
// reply throws the function exception "get_tcp_socket_interface", and an
// exception of the transport's ioctl passes through. The handle's setters
// throw the function exception of their own name (for example
// "set_max_send") when no TCP socket answers.
refc_obj<i_tcp_socket_interface_handle> get_tcp_socket_interface(
    const refc_obj<i_netmt_transport>& transport);

}  // namespace vopa
