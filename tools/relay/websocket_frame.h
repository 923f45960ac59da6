#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// One WebSocket frame (RFC 6455) as the server side reads and writes it.
struct websocket_frame {
  static constexpr int continuation = 0;
  static constexpr int text = 1;
  static constexpr int binary = 2;
  static constexpr int close = 8;
  static constexpr int ping = 9;
  static constexpr int pong = 10;

  bool fin = true;
  int rsv = 0;  // the three reserved bits, RSV1 highest
  int opcode = binary;
  bool masked = false;
  std::string payload;  // unmasked

  // Takes one complete frame from the front of `buffer`, unmasking its
  // payload. Empty while the frame is incomplete. Throws vopa::exception for
  // a length over `max_payload`.
  static std::optional<websocket_frame> take(std::string& buffer, std::size_t max_payload);
};

// An unmasked frame, as a server sends it: FIN as given, no reserved bits,
// the shortest length form.
std::string make_websocket_frame(int opcode, std::string_view payload, bool fin = true);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: the base64 form of
// SHA-1 over the key and the RFC 6455 GUID.
std::string websocket_accept(const std::string& key);

}  // namespace standin
