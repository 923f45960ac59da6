/*
 * Creates a new TLS context with peer verification switched off and passes it, with the sink and
 * the timeout, to xyssl_netmt, whose result it returns.
 */
#include "tls/netmt_fake_ssl.h"

#include "log/errlog.h"
#include "tls/xyssl_netmt.h"

namespace vopa {

refc_obj<i_netmt_connect_sink> netmt_fake_ssl_if_available(const refc_obj<i_netmt_connect_sink>& sink,
                                                           long long handshake_timeout) {
  errlog("AutoTransport").log(0, "enabling dummy mbedtls on TCP socket");
  object<xyssl_ctx> context(new xyssl_ctx());
  context->set_verify_peer(false);
  return xyssl_netmt(sink, context, false, handshake_timeout);
}

}  // namespace vopa
