#pragma once

#include <algorithm>
#include <functional>
#include <string>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "rpt/rpt_transport.h"
#include "tls/tls_test_certs.h"
#include "tls/xyssl_ctx.h"

// Pieces for running two TLS ends against each other in memory.
namespace tls_test {

// A lower transport that keeps what is sent to it until the test moves it.
class wire : public rptTransport {
 public:
  void send(const vopa::netbuf& data) override { pending.append(data); }
  void disconnect() override { ++disconnects; }
  void set_sink(vopa::object<rptTransportSink>) override {}
  void no_delay() override {}
  int64_t last_received() override { return 0; }
  void ioctl(const std::string&, std::string&) override {}

  vopa::netbuf take() {
    vopa::netbuf taken;
    taken.swap(pending);
    return taken;
  }

  vopa::netbuf pending;
  int disconnects = 0;
};

// A sink that records its events and can act on them. depth and max_depth
// show whether events were delivered from inside another event.
class recording_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf& data) override {
    enter();
    text += data.to_string();
    if (on_received) on_received(data);
    leave();
  }
  void broken() override { ++broken_count; }
  void queue_empty() override {
    enter();
    ++queue_empty_count;
    if (on_queue_empty) on_queue_empty();
    leave();
  }

  std::string text;
  int broken_count = 0;
  int queue_empty_count = 0;
  int max_depth = 0;
  std::function<void(const vopa::netbuf&)> on_received;
  std::function<void()> on_queue_empty;

 private:
  void enter() { max_depth = std::max(max_depth, ++m_depth); }
  void leave() { --m_depth; }
  int m_depth = 0;
};

// A server context with the test server certificate, no client certificate
// asked; with rogue, a certificate that the client's CA did not sign.
inline vopa::object<vopa::xyssl_ctx> server_context(bool rogue = false) {
  const credentials& c = make_credentials();
  vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
  if (rogue)
    context->use_cert(c.rogue_cert, c.rogue_key, "");
  else
    context->use_cert(c.server_cert, c.server_key, "");
  context->set_verify_peer(false);
  return context;
}

// A client context that trusts the test CA, verification on.
inline vopa::object<vopa::xyssl_ctx> client_context() {
  vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
  context->use_trusted_ca(make_credentials().ca_cert, "");
  return context;
}

inline vopa::netbuf bytes(const std::string& s) { return vopa::netbuf::from_string(s); }

}  // namespace tls_test
