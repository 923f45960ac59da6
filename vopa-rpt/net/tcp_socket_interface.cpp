/*
 * Carries TCP settings and address queries through a transport stack as text ioctls, with both
 * ends of the exchange here. On the calling side, get_tcp_socket_interface probes the transport
 * once and wraps it in a tcp_iface, whose methods turn each call into a request string and read
 * the reply. On the answering side, the TCP socket hands its ioctls to implement_ioctl, which
 * parses the string and calls the matching method of its target. Both sides must agree on the
 * prefixes, the flag bits and the order of values in the reply packet.
 */
#include "net/tcp_socket_interface.h"

#include <string_view>

#include "base/exception.h"
#include "base/number_text.h"
#include "packet/packet.h"
#include "net/netmt_transport.h"

namespace vopa {
namespace {

constexpr std::string_view tcp_request = "tcpip::tcp";
constexpr std::string_view local_address_request = "tcpip::tcp::get_local_address::";
constexpr std::string_view remote_address_request = "tcpip::tcp::get_remote_address::";

// Bits that are added up in the request: asking for the port and the address_port text sends 2 + 4
// = 6.
enum address_flags : int { want_address = 1, want_port = 2, want_address_port = 4 };

// The setter requests, in the order they are tested.
struct setter_request {
  std::string_view prefix;
  void (*call)(tcp_socket_interface& target, int value);
};
// Every prefix ends in "::" and none begins another, so at most one row matches a request. The
// names must stay equal to those that tcp_iface passes to set.
const setter_request setter_requests[] = {
    {"tcpip::tcp::set_send_buffer::", [](tcp_socket_interface& t, int v) { t.set_send_buffer(v); }},
    {"tcpip::tcp::set_receive_buffer::",
     [](tcp_socket_interface& t, int v) { t.set_receive_buffer(v); }},
    {"tcpip::tcp::set_no_delay::", [](tcp_socket_interface& t, int v) { t.set_no_delay(v != 0); }},
    {"tcpip::tcp::set_keep_alive::",
     [](tcp_socket_interface& t, int v) { t.set_keep_alive(v != 0); }},
    {"tcpip::tcp::set_max_send::", [](tcp_socket_interface& t, int v) { t.set_max_send(v); }},
    {"tcpip::tcp::set_max_unhandled::",
     [](tcp_socket_interface& t, int v) { t.set_max_unhandled(v); }},
};

// Writes rest only on a match. A text shorter than prefix compares unequal, so substr is never
// reached with a position past the end.
bool starts_with(const std::string& text, std::string_view prefix, std::string& rest) {
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  rest = text.substr(prefix.size());
  return true;
}

// Talks to the TCP socket below a transport through its ioctls.
class tcp_iface : public i_tcp_socket_interface_handle {
 public:
  explicit tcp_iface(refc_obj<i_netmt_transport> transport) : m_transport(std::move(transport)) {}

  void set_send_buffer(int bytes) override { set("set_send_buffer", bytes); }
  void set_receive_buffer(int bytes) override { set("set_receive_buffer", bytes); }
  void set_no_delay(bool on) override { set("set_no_delay", on ? 1 : 0); }
  void set_keep_alive(bool on) override { set("set_keep_alive", on ? 1 : 0); }
  void set_max_send(int bytes) override { set("set_max_send", bytes); }
  void set_max_unhandled(int bytes) override { set("set_max_unhandled", bytes); }

  void get_local_address(std::string* address, int* port, std::string* address_port) override {
    get(local_address_request, address, port, address_port);
  }
  void get_remote_address(std::string* address, int* port, std::string* address_port) override {
    get(remote_address_request, address, port, address_port);
  }

 private:
  // The name serves both as part of the request and as the name of the exception. A reply of "1"
  // from the TCP socket means that the change was queued for its listener thread, not that it is
  // in effect.
  void set(const char* name, int value) {
    std::string reply;
    m_transport->ioctl("tcpip::tcp::" + std::string(name) + "::" + std::to_string(value), reply);
    if (reply.empty()) throw exception::function(name);
  }

  // Only results with a non-null pointer are requested, and the same pointers decide what is
  // popped. With port and address_port, flags are 6; the reply holds port, then text, so the text
  // is popped first.
  void get(std::string_view request, std::string* address, int* port, std::string* address_port) {
    const int flags = (address ? want_address : 0) | (port ? want_port : 0) |
                      (address_port ? want_address_port : 0);
    std::string reply;
    m_transport->ioctl(std::string(request) + std::to_string(flags), reply);
    // The values were pushed address first, so they come back last first.
    if (address_port) vopa_packet<std::string>::pop(reply, *address_port);
    if (port) vopa_packet<int>::pop(reply, *port);
    if (address) vopa_packet<std::string>::pop(reply, *address);
  }

  // Holds a reference, so the transport lives at least as long as the handle.
  refc_obj<i_netmt_transport> m_transport;
};

}  // namespace

bool i_tcp_socket_interface_handle::implement_ioctl(tcp_socket_interface* target,
                                                    const std::string& request,
                                                    std::string& reply) {
  // Needs the whole text to be equal, because the other requests begin with the same characters.
  if (request == tcp_request) {
    reply = "1";
    return true;
  }
  std::string rest;
  for (const setter_request& setter : setter_requests) {
    if (!starts_with(request, setter.prefix, rest)) continue;
    setter.call(*target, destringify<int>(rest));
    reply = "1";
    return true;
  }
  // A failed first test leaves rest alone, so the second can fill it for a remote request.
  const bool local = starts_with(request, local_address_request, rest);
  if (!local && !starts_with(request, remote_address_request, rest)) return false;

  const int flags = destringify<int>(rest);
  std::string address, address_port;
  int port = 0;
  std::string* address_out = (flags & want_address) ? &address : nullptr;
  int* port_out = (flags & want_port) ? &port : nullptr;
  std::string* address_port_out = (flags & want_address_port) ? &address_port : nullptr;
  if (local)
    target->get_local_address(address_out, port_out, address_port_out);
  else
    target->get_remote_address(address_out, port_out, address_port_out);

  // Built apart from reply, so an exception from target leaves reply as it was. Flags without any
  // of the three bits give an empty packet, yet the request counts as answered.
  std::string packet;
  if (address_out) vopa_packet<std::string>::push(packet, address);
  if (port_out) vopa_packet<int>::push(packet, port);
  if (address_port_out) vopa_packet<std::string>::push(packet, address_port);
  reply = std::move(packet);
  return true;
}

refc_obj<i_tcp_socket_interface_handle> get_tcp_socket_interface(
    const refc_obj<i_netmt_transport>& transport) {
  std::string reply;
  transport->ioctl(std::string(tcp_request), reply);
  if (reply.empty()) throw exception::function("get_tcp_socket_interface");
  return refc_obj<i_tcp_socket_interface_handle>(new tcp_iface(transport));
}

}  // namespace vopa
