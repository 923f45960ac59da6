#pragma once

#include "runtime/object.h"
#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"
#include "tls/xyssl_ctx.h"

namespace vopa {

// How long a TLS handshake over a socket transport may take, in ms, before
// the connection is given up.
inline constexpr long long xyssl_netmt_handshake_timeout = 30000;

// Puts TLS on a connection while it is being made: give the returned connect
// sink to the connecting code (tcp_connect, a tunnel). When the connection
// below arrives, the TLS handshake runs on it; sink then gets connected()
// with a transport that speaks plaintext on top and TLS below, or failed()
// once when the connection, the handshake or its deadline fails (the
// connection below is then closed). The context must be fresh and used by
// nothing else. All TLS work runs on the executor of the connection below;
// disconnect() closes that connection without a TLS closing alert.
refc_obj<i_netmt_connect_sink> xyssl_netmt(refc_obj<i_netmt_connect_sink> sink,
                                           object<xyssl_ctx> context, bool server,
                                           long long handshake_timeout = xyssl_netmt_handshake_timeout);

}  // namespace vopa
