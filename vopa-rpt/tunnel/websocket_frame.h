#pragma once

#include <cstdint>
#include <optional>

#include "netbuf/netbuf.h"

namespace vopa {

// The base framing of WebSocket protocol version 13 (RFC 6455 section 5.2):
// the frame header as a value that sizes and writes itself, the masking
// transform, and a parser that takes one frame from a receive buffer.
// Message semantics (fragments, ping, close, acceptable opcodes) are the
// caller's.
//
// On the wire: byte 0 = FIN (bit 7), RSV1 to RSV3 (bits 6 to 4), opcode
// (bits 3 to 0); byte 1 = MASK (bit 7) and a 7-bit length, where 126 means a
// 16-bit and 127 a 64-bit big-endian length follows; then the four key bytes
// when MASK is set; then the payload.
struct websocket_frame_header_13 {
  websocket_frame_header_13() = default;

  // 2, 4 or 10 bytes for the length forms, plus 4 with a masking key.
  unsigned size_in_bytes() const;
  // Writes exactly size_in_bytes() bytes at `out` and moves `out` past them.
  // Only the low 4 bits of the opcode are written.
  void dump(char*& out) const;

  // Appends the bytes of `in` to `out`, byte i XORed with key byte (i mod 4),
  // the key bytes taken in wire order (its bytes in memory order). The same
  // call masks and unmasks; `in` may be `out` itself. Either all bytes are
  // appended or, when it throws, none.
  static void apply_masking_key(netbuf& out, const netbuf& in, uint32_t key);

  bool fin = true;
  bool rsv1 = false;
  bool rsv2 = false;
  bool rsv3 = false;
  int32_t opcode = 1;  // text
  uint64_t payload_length = 0;
  // The four key bytes as one word whose bytes in memory order are the wire
  // bytes; absent for an unmasked frame.
  std::optional<uint32_t> masking_key;
};

// Takes one frame from the front of `in`. When `in` begins with a complete
// frame: fills `header`, appends the payload (unmasked) to `payload`, removes
// the frame from `in` and returns true. While the frame is incomplete:
// returns false with `in` and `payload` unchanged (`header` may hold part of
// the frame's header).
//
// The bytes come from the peer, so every header is checked as soon as its
// bytes are there: a reserved opcode, a fragmented control frame, a control
// frame with an extended length, a 64-bit length with its top bit set and a
// payload longer than `max_payload` (or than a netbuf can hold) throw
// vopa::exception, the function exception for "parse_websocket_frame" with
// the reason after it; `in` and `payload` are then left unchanged.
bool parse_websocket_frame(websocket_frame_header_13& header, netbuf& payload, netbuf& in,
                           unsigned long long max_payload);

}  // namespace vopa
