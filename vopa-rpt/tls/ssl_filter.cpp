/*
 * Turns the event-driven TLS layer rptXYSSL into plain calls that take bytes and return bytes. One
 * ssl_filter_sink object serves as both the layer's sink and its lower transport, so records and
 * plaintext collect in two buffers. encrypt and decrypt push data into the layer, which works
 * within the call, and then empty the matching buffer. The end of the session is seen through
 * m_broken, checked before and after each push.
 */
#include "tls/ssl_filter.h"

#include <utility>

#include "base/exception.h"
#include "rpt/rpt_transport.h"
#include "tls/rpt_xyssl.h"

namespace vopa {
namespace {

// Both ends of the TLS layer at once: it catches the records that the layer
// sends down and the plaintext that it delivers up.
class ssl_filter_sink : public rptTransportSink, public rptTransport {
 public:
  // rptTransportSink
  void received(const netbuf& data) override { m_plain_in.append(data); }
  void broken() override { m_broken = true; }
  void queue_empty() override {}

  // rptTransport
  void send(const netbuf& data) override { m_wire_out.append(data); }
  void disconnect() override {}
  void set_sink(object<rptTransportSink>) override {}
  void no_delay() override {}
  int64_t last_received() override { return 0; }
  void ioctl(const std::string&, std::string&) override {}

  void check_error() const {
    if (m_broken) throw exception::function("check_error");
  }
  netbuf take_wire_out() { return take(m_wire_out); }
  netbuf take_plain_in() { return take(m_plain_in); }

 private:
  static netbuf take(netbuf& from) {
    netbuf taken;
    // The swap leaves the member empty, so each byte is returned once.
    taken.swap(from);
    return taken;
  }

  bool m_broken = false;
  netbuf m_wire_out;
  netbuf m_plain_in;
};

class ssl_filter : public SSLFilter {
 public:
  explicit ssl_filter(object<ssl_filter_sink> sink) : m_sink(std::move(sink)) {}
  ~ssl_filter() override {
    // m_tls is still empty when creating the layer in start has thrown.
    if (!m_tls) return;
    try {
      m_tls->disconnect();
    } catch (...) {
    }
  }

  void start(object<xyssl_ctx> context, bool server) {
    m_tls = object<rptXYSSL>(new rptXYSSL(object<rptTransportSink>(m_sink), std::move(context), server));
    // The handshake starts inside this call, so a client's hello is already in m_wire_out when it
    // returns.
    m_tls->start(object<rptTransport>(m_sink));
  }

  netbuf encrypt(const netbuf& plain) override {
    m_sink->check_error();
    m_tls->send(plain);
    m_sink->check_error();
    return m_sink->take_wire_out();
  }

  netbuf decrypt(const netbuf& wire) override {
    m_sink->check_error();
    m_tls->received(wire);
    // received() swallows the layer's failure, so only this second check reveals a session that
    // ended during the call.
    m_sink->check_error();
    return m_sink->take_plain_in();
  }

  netbuf take_output() override {
    m_sink->check_error();
    return m_sink->take_wire_out();
  }

  bool handshake_done() override { return m_tls->handshake_done(); }

 private:
  object<ssl_filter_sink> m_sink;
  object<rptXYSSL> m_tls;
};

}  // namespace

object<SSLFilter> xyssl_create_filter(object<xyssl_ctx> context, bool server) {
  object<ssl_filter_sink> sink(new ssl_filter_sink);
  object<ssl_filter> filter(new ssl_filter(sink));
  filter->start(std::move(context), server);
  return filter;
}

}  // namespace vopa
