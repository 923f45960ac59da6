#pragma once

#include <string>

namespace vopa {

// The MUXV2 request that opens a multiplexer's stream: an HTTP/1.0-style head
// sent as plain bytes before any frame.
struct mux_request {
  std::string original;            // "Connection-Target-Original"
  std::string target;              // "Connection-Target"
  std::string additional;          // "Service" when it has a numbered prefix
  std::string service_address;     // "Service-Address"; empty: none
  std::string connection_service;  // "Connection-Service"; empty: none
  bool no_reverse_proxy = false;
  bool georeconnect_allowed = false;

  // Whether the request offers a georeconnect for target: allowed, and a
  // target with "*" that is neither a load-balancer address nor "server"
  // followed by a digit. Logs why not (area "MUXV").
  bool offers_georeconnect() const;

  // The request head, each line ended by "\r\n", the empty line last;
  // georeconnect_allowed keeps whether it offered a georeconnect. A value
  // holding CR or LF (which would add lines) throws vopa::exception
  // "mux_request".
  std::string text();
};

}  // namespace vopa
