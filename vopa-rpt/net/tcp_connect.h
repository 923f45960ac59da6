#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"

namespace vopa {

// Opens an outgoing TCP connection and returns at once. The host is resolved
// on the resolver pool (an empty host is the local host); its addresses are
// tried in order, a new one every 500 ms while earlier attempts are still
// pending, and at once when an attempt fails and none is pending. The first
// connection that succeeds arrives at sink's connected() as a TCP socket
// transport, on that socket's listener thread; the attempts still pending
// then are closed. When no address works, sink's failed() gets the first
// error (on a pool thread). Exactly one of the two is called.
//
// There is no time-out here: wrap sink with create_netmt_connect_timeout
// (net/connect_timeout.h) for one. A port outside 0 to 65535 fails at once.
void tcp_connect(refc_obj<i_netmt_connect_sink> sink, const std::string& host, int port);

}  // namespace vopa
