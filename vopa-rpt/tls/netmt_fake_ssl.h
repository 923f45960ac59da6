#pragma once

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"
#include "tls/xyssl_netmt.h"

namespace vopa {

// A connect sink that runs a TLS client handshake without peer verification
// (no CA, no own certificate, no host name) on the connection it is given and
// hands sink the TLS transport, or the failure. The tunnels put it over a
// CONNECT tunnel and in front of a direct TLS WebSocket connection; the relay
// is authenticated inside the tunnel, not by this layer. Every call adds a new
// layer with a fresh context. A handshake that outlasts handshake_timeout
// (ms) closes its connection.
refc_obj<i_netmt_connect_sink> netmt_fake_ssl_if_available(
    const refc_obj<i_netmt_connect_sink>& sink, long long handshake_timeout = xyssl_netmt_handshake_timeout);

}  // namespace vopa
