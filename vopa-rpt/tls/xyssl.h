#pragma once

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "tls/xyssl_ctx.h"

namespace vopa {

// One TLS session over a context whose transport hooks are installed: the
// handshake, reads, writes and the closing alert. Nothing here waits; every
// call that would block returns false and is repeated when data has arrived
// or the transport can take more. Driven by one thread at a time.
//
// Library failures throw a vopa::exception whose description is
// ":SSL exception 0x<-code>/-0x<code as uint32>, caused by '<operation>'"
// and close the session; every call on a closed session throws
// "SSL object in closed state".
class xyssl {
 public:
  explicit xyssl(object<xyssl_ctx> context);
  xyssl(const xyssl&) = delete;
  xyssl& operator=(const xyssl&) = delete;

  // One handshake pass as client or server: true once the handshake is
  // complete, false while it waits for the transport.
  bool connect();
  bool accept();
  // endpoint: MBEDTLS_SSL_IS_CLIENT (0) or MBEDTLS_SSL_IS_SERVER (1). The
  // endpoint of the first call stays for the life of the context.
  bool handshake(int endpoint);

  // Empties out, then appends the plaintext readable now, taking at most max
  // bytes per library call; true when out is non-empty. An error met after
  // some plaintext (such as the peer's closing alert) is thrown by the next
  // call.
  bool read(netbuf& out, unsigned long max);
  // Queues data (when not null) and hands the queue to the library in
  // pieces of about max bytes; true when all of it went, false when the
  // library would block (call again with null to retry).
  bool write(const netbuf* data, unsigned long max);
  // Sends the closing alert: true when it went out, false to retry.
  bool shutdown();

  // Throws "SSL object in closed state" once the session is closed.
  void check_fail();

  const object<xyssl_ctx>& context() const { return m_context; }
  bool closed() const { return m_closed; }

 private:
  object<xyssl_ctx> m_context;
  netbuf m_pending;
  bool m_closed = false;
  bool m_retry = false;
  bool m_set_up = false;
  // A read error that came after plaintext, raised by the next read.
  int m_read_error = 0;
};

}  // namespace vopa
