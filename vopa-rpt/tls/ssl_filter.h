#pragma once

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "tls/xyssl_ctx.h"

namespace vopa {

// TLS as a pure byte filter, for a caller that carries the TLS records inside
// its own framing: plaintext in, records out, and the other way round. After
// every decrypt the caller sends what take_output returns (handshake answers,
// data that waited for the handshake).
//
// Once the TLS session has ended (handshake failure, bad record, the peer's
// closing alert) every encrypt, decrypt and take_output throws
// vopa::exception for "check_error"; a new filter needs a new context.
// Calls on one filter must not overlap.
class SSLFilter {
 public:
  virtual ~SSLFilter() = default;
  // The TLS bytes to put on the wire now for plain. Plaintext given before
  // the handshake has completed is kept and comes out of a later
  // take_output.
  virtual netbuf encrypt(const netbuf& plain) = 0;
  // The plaintext that wire completes; bytes of an incomplete record wait.
  virtual netbuf decrypt(const netbuf& wire) = 0;
  // TLS bytes produced since the last call.
  virtual netbuf take_output() = 0;
  // The handshake has ended, successfully or not.
  virtual bool handshake_done() = 0;
};

// A filter running TLS on context (fresh, used by nothing else) as server or
// client. A client's hello is waiting in take_output on return.
object<SSLFilter> xyssl_create_filter(object<xyssl_ctx> context, bool server);

}  // namespace vopa
