#pragma once

#include <string>

#include "tools/relay/stream_handler.h"

namespace standin {

class connection_io;

// The raw stream target: what a CONNECT through a proxy reaches, and what a
// direct TCP or TLS connection carries. Every byte in either direction is
// stream data, unframed. Returns when the client closes, the handler closes
// the stream or the stand-in stops; throws vopa::exception when a write
// fails.
void serve_raw(connection_io& io, std::string first_bytes, const stream_handler_factory& make);

}  // namespace standin
