#pragma once

#include "runtime/object.h"
#include "transport/auto_transport_filter.h"

namespace vopa {

// The reconnecting transport filter: set on a transport selection
// (AutoTransport::set_filter), it opens a reconnect-queue stream (the "RQ"
// handshake, rq_handshake.h) on each transport the selection connects and
// hands the caller, in its place, a transport whose packets go through a
// reconnect queue (rqueue.h). When the transport underneath breaks after its
// handshake, the filter waits reconnect_delay_ms, connects again through a
// fresh selection to the server the relay named (or, when it named none the
// server-name check lets through, the same host as before), resumes the
// stream with the same key and goes on: the caller sees neither the break
// nor the new transport. The caller's sink hears broken() once, only when
// the connection is given up: a reconnect fails, a break comes before a
// handshake has completed, the queue refuses the relay's counts or the
// caller disconnects.
//
// The caller's sink hears queue_empty() when the queue has nothing left to
// send and no more than rq_max_unacknowledged bytes wait for the relay's
// acknowledgement; a queue_empty() held back for the second reason follows
// once acknowledgements bring the bytes under it. Sends are taken in every
// state.
//
// Held by the selection (and by the transport handle that enables it);
// every object involved runs its callbacks under the big lock.

// The log area of the filter.
constexpr const char* rq_filter_log_area = "Reconnect transport";
// Milliseconds between a break and the reconnect.
constexpr long long rq_reconnect_delay_ms = 3000;
// Unacknowledged bytes beyond which the caller hears no queue_empty().
constexpr unsigned long long rq_max_unacknowledged = 64ull * 1024 * 1024;

// A new filter with no options, no report callback and no credentials
// provider (the selection hands them over when it builds its list).
object<AutoTransportFilter> create_reconnect_queue_filter();
// The same with another delay before each reconnect (0: at once).
object<AutoTransportFilter> create_reconnect_queue_filter(long long reconnect_delay_ms);

}  // namespace vopa
