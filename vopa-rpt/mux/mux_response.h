#pragma once

#include <map>
#include <string>

#include "http/http_header.h"

namespace vopa {

// What the multiplexer takes from the relay's answer to its MUXV2 request.
struct mux_response {
  // Status 200 to 299 and "Protocol: MUXV2"; nothing else is read without.
  bool accepted = false;
  // Status 503: the relay takes no further connections now.
  bool full = false;
  // The decoded "Connection-Data" and the entries read from it.
  std::map<std::string, std::string> connection_data;
  std::string grid_id, grid_name, tv_protocol, key_cs;
  std::string additional;  // "Additional"
  std::string server;      // the server named by "Server"; empty: none
  std::string public_ip;   // "Public-Ip"
  std::string georeconnect;
  std::string service_address, service_ports;
  int service_here = -1;        // "Service-Here": 0 or 1, else -1
  std::string udp_destination;  // host and port; empty: none

  // Reads a complete response head. A "Connection-Data" that is missing or
  // does not decode, or a UDP port that is no port number, throws
  // vopa::exception.
  static mux_response read(const riro::http& head);
};

}  // namespace vopa
