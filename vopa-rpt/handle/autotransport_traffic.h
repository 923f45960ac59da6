#pragma once

#include "handle/autotransport.h"

// Traffic on a connected handle. Each holds the big lock; every failure,
// "not connected" and a broken connection included, gives the failure
// result. A buffer is the raw implementation pointer of a netbuf; the caller
// keeps owning it.

extern "C" {

// Sends the buffer on the multiplexer channel; 1, or 0.
int autotransport_send(autotransport* handle, long long channel, void* buffer);
// Pings the relay with the buffer as payload (empty when null); the answer
// comes as the pong callback. 1, or 0.
int autotransport_ping(autotransport* handle, void* buffer);
// Asks the relay to open the named service on a new plain channel, or on
// one inside the multiplexer's TLS channel; its id, or -1.
long long autotransport_open_channel(autotransport* handle, const char* service);
long long autotransport_open_channel_ssl(autotransport* handle, const char* service);
// When data last came from the relay (milliseconds of vopa::relative_time);
// 0 on failure.
long long autotransport_last_received(autotransport* handle);

}  // extern "C"
