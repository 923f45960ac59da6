#pragma once

#include <string_view>

namespace standin {

// What a stream carries, told by its first bytes.
enum class stream_kind {
  undecided,  // the bytes so far could still begin more than one kind
  tls,        // a TLS record: the relay runs the server side, then classifies the plaintext
  mux,        // a "MUXV2 " request: the relay's multiplexed connection (mux_session.h)
  rq,         // an "RQ " request: a reconnect-queue stream (rq_streams.h)
  http,       // a request of the WebSocket or GET/POST tunnel, routed by its path
  raw,        // anything else: bytes for the stream handler
};

// Classifies by the table of starts in stream_classifier.cpp. `ended`: no
// more bytes will come, so an undecided start is raw. Without `serves_mux`
// "MUXV2 " and "RQ " starts are raw like any other: the payloads of an RQ
// stream carry MUXV2.
stream_kind classify_stream(std::string_view start, bool ended, bool serves_mux = true);

}  // namespace standin
