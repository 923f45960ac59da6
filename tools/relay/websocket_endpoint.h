#pragma once

#include <cstddef>
#include <string>

#include "tools/relay/http_answer.h"
#include "tools/relay/http_request_head.h"
#include "tools/relay/stream_handler.h"

namespace standin {

class connection_io;

// Largest payload of one frame in either direction, and of a frame the
// client may send: the tunnel client never sends or accepts more.
inline constexpr std::size_t websocket_max_payload = 0x100000;

// The WebSocket tunnel behind "/webaccess/wstun": answers the upgrade
// (RFC 6455, server side), then carries the stream as the payloads of binary
// messages. `buffer` holds bytes that followed the request head. Returns when
// either side closes or the stand-in stops; throws vopa::exception when a
// write fails.
void serve_websocket(connection_io& io, const http_request_head& head, std::string& buffer,
                     const http_answer& answer, const stream_handler_factory& make);

}  // namespace standin
