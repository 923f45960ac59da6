#pragma once

#include "netbuf/netbuf.h"

namespace vopa {

// The frames of the multiplexer's byte stream, and equally of the plaintext
// inside its TLS channel: a LEB128 length covering the two fields after it,
// a LEB128 channel number, the payload. A frame's length lies between 1 and
// max_length in both directions.
class mux_frame {
 public:
  static constexpr unsigned long long max_length = 0xFFFFFF;

  // The largest payload one frame on channel can carry.
  static int max_payload(long long channel);

  // Puts the channel and length fields in front of payload, whose chunks are
  // shared, not copied. A payload beyond max_payload throws
  // vopa::exception "send".
  static netbuf encode(long long channel, const netbuf& payload);

  // Takes the first whole frame off the front of buffer: true with its
  // channel and payload (a slice of the buffer); false, buffer unchanged,
  // while it is incomplete. A length of 0 or above max_length (known as
  // soon as the length field is complete), a length field that has not
  // ended after ten bytes, or a body without a whole channel field throw
  // vopa::exception "unpack_pkt".
  static bool take(netbuf& buffer, long long& channel, netbuf& payload);
};

}  // namespace vopa
