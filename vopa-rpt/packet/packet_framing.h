#pragma once

#include "netbuf/netbuf.h"

namespace vopa {

// Length framing for byte streams: a 4-byte big-endian unsigned length in
// front of each payload.

// A new buffer holding the length and then the payload (shared, not copied).
netbuf packetize(const netbuf& payload);

// Takes the first complete frame from the front of `stream`: moves its
// payload into `out`, removes the frame and returns true. Returns false and
// changes nothing while the frame is incomplete, so callers loop on it over
// a receive buffer. A frame announcing more than `max_frame_size` payload
// bytes can never be accepted: that throws "error parsing packet", and the
// caller drops the stream.
bool depacketize(netbuf* stream, netbuf& out, int max_frame_size);

}  // namespace vopa
