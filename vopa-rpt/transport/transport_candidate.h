#pragma once

#include <string>
#include <vector>

#include "conn/lb_server.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace vopa {

// One candidate attempt of the transport selection (AutoTransport::cmd): a
// transport method, where it connects and how early it is tried.
struct transport_candidate {
  // One of the method names of transport/transport_method.h, or "cut", which
  // ends the list where it stands.
  std::string method;
  // The target address; the HTTP GET/POST tunnels add the original
  // destination as the second.
  std::vector<std::string> addresses;
  std::vector<unsigned short> ports;
  // Higher values are tried first.
  int priority = 0;
  // The destination's load-balancer number, or no_lb_server.
  int lb = no_lb_server;
};

// The stored form of a candidate, which the selection keeps of its last
// successful attempt: lb, method, the addresses and the ports, each in the
// packet encoding (the lists last element first, then their count). The
// priority is not stored. Two candidates are the same attempt when their
// stored forms are equal.
template <>
struct vopa_packet<transport_candidate> {
  template <packet_carrier C>
  static void push(C& c, const transport_candidate& candidate) {
    vopa_packet<int>::push(c, candidate.lb);
    vopa_packet<std::string>::push(c, candidate.method);
    vopa_packet<std::vector<std::string>>::push(c, candidate.addresses);
    vopa_packet<std::vector<unsigned short>>::push(c, candidate.ports);
  }

  // Throws the packet encoding's errors on malformed input; the priority is
  // left as it was.
  template <packet_carrier C>
  static void pop(C& c, transport_candidate& candidate) {
    vopa_packet<std::vector<unsigned short>>::pop(c, candidate.ports);
    vopa_packet<std::vector<std::string>>::pop(c, candidate.addresses);
    vopa_packet<std::string>::pop(c, candidate.method);
    vopa_packet<int>::pop(c, candidate.lb);
  }
};

// The stored form as a string.
std::string stored_form(const transport_candidate& candidate);

// The candidate of a stored form that holds nothing else; throws
// vopa::exception for any other text.
transport_candidate read_stored_form(std::string stored);

}  // namespace vopa
