#pragma once

#include <map>
#include <string>

#include "handle/autotransport.h"
#include "handle/autotransport_sink.h"

extern "C" {

// Connects the handle: asks its selection for one candidate transport at a
// time, runs the multiplexer handshake on each that connects (timeout_seconds
// for each attempt and for the handshake; negative: 20) and returns 1 once
// one is ready, 0 when the selection has run out of candidates. Follows a
// georeconnect suggestion of the relay at most once per call, and the
// service address the relay names for the handle's service reconnect
// setting. A handle still connected is disconnected first (its broken
// callback runs inside this call).
//
// Then every event of the connection reaches its callback (any may be null)
// with user, under the big lock, until the first broken event or a
// disconnect: received (never channel 0 or 1), broken (once, the last),
// queue_empty, channel_closed, channel_error and pong.
//
// Blocks the caller for the whole trial; not on a thread that delivers
// socket or multiplexer events. Takes the big lock only for its bookkeeping.
int autotransport_connect(autotransport* handle, int timeout_seconds, void* user,
                          autotransport_received_fn received, autotransport_broken_fn broken,
                          autotransport_queue_empty_fn queue_empty,
                          autotransport_channel_closed_fn channel_closed,
                          autotransport_channel_error_fn channel_error, autotransport_pong_fn pong);

}  // extern "C"

// The connect options text of a connection: "info::description",
// "info::reproduce" (the reproduce parameters, themselves '&'-joined, or
// empty) and "info::transport", URL-encoded (letters, digits and '_' kept)
// and '&'-joined. The proxy password is left out of the reproduce
// parameters: the text is handed on and stored, the password belongs in the
// keychain alone.
std::string autotransport_connect_options_text(const std::string& description,
                                               const std::map<std::string, std::string>& reproduce,
                                               const std::string& transport);
