/*
 * Runs a TLS session between a lower transport and the user's plaintext sink. The connect wrapper
 * waits for the lower connection, puts a TLS transport on it as its sink and starts the handshake.
 * Received bytes gather in m_wire_in, where recv_hook feeds them to the engine, and decrypted data
 * goes to the user sink. Data to send is encrypted through send_hook into m_wire_out, which flush
 * passes down. Sends and the first handshake pass are posted to the lower executor, so they cannot
 * overlap its events on these buffers.
 */
#include "tls/xyssl_netmt.h"

#include <mbedtls/ssl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/exception.h"
#include "net/connect_once.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "runtime/scoped_timer.h"
#include "tls/xyssl.h"

namespace vopa {
namespace {

constexpr const char* log_area = "TLS connection";

// TLS over one connection of the socket layer. Every call into the engine
// and every use of the two buffers happens in events and jobs of lower's
// executor, which runs them one at a time.
class c_xyssl_netmt : public i_netmt_transport, public i_netmt_sink {
 public:
  c_xyssl_netmt(refc_obj<i_netmt_transport> lower, refc_obj<i_netmt_connect_sink> pending,
                object<xyssl_ctx> context, bool server)
      : m_lower(std::move(lower)),
        m_pending(std::move(pending)),
        m_tls(new xyssl(context)),
        m_server(server) {
    // The hooks get a plain pointer to this object, not a counted one, so the destructor has to
    // take them off again: the context is shared and may live longer.
    mbedtls_ssl_set_bio(&context->connection(), this, &send_hook, &recv_hook, nullptr);
  }

  ~c_xyssl_netmt() override {
    try {
      mbedtls_ssl_set_bio(&m_tls->context()->connection(), nullptr, nullptr, nullptr, nullptr);
    } catch (...) {
    }
  }

  // Arms the handshake deadline and posts the first pass, which makes a
  // client send its hello.
  void begin(long long handshake_timeout) {
    m_timer.start(m_lower->executor(), handshake_timeout,
                  [self = refc_obj<c_xyssl_netmt>(this)] { self->handshake_expired(); });
    // An empty packet takes the normal receive path: a client's engine finds nothing to read and
    // writes its hello into m_wire_out, which pump then sends. A server has nothing to say yet and
    // just waits.
    struct first_pass {
      refc_obj<c_xyssl_netmt> self;
      void run() {
        netbuf none;
        netmt_packet_handled token;
        self->received(none, token);
      }
    };
    post_job(m_lower->executor(), std::make_unique<first_pass>(first_pass{refc_obj<c_xyssl_netmt>(this)}));
  }

  // i_netmt_transport
  void send(netbuf& data, netmt_packet_handled& token) override {
    struct send_job {
      refc_obj<c_xyssl_netmt> self;
      netbuf data;
      netmt_packet_handled token;
      void run() { self->run_send(data, token); }
    };
    auto job = std::make_unique<send_job>();
    job->self = refc_obj<c_xyssl_netmt>(this);
    // The job runs after this call has returned, so it takes over the bytes and the token instead
    // of referring to the caller's.
    job->data.swap(data);
    job->token = netmt_packet_handled(std::move(token));
    post_job(m_lower->executor(), std::move(job));
  }
  void disconnect() override { m_lower->disconnect(); }
  vopa::executor executor() override { return m_lower->executor(); }
  void ioctl(const std::string& request, std::string& reply) override { m_lower->ioctl(request, reply); }

  // i_netmt_sink, for the events of lower.
  void received(netbuf& data, netmt_packet_handled& token) override {
    // A callback below may drop the last outside reference, so this one keeps the object alive
    // until the method returns.
    refc_obj<c_xyssl_netmt> hold(this);
    try {
      // With neither a user sink nor a pending handshake the outcome has been a failure, and late
      // bytes are dropped.
      if (!m_user_sink && !m_pending.pending()) return;
      m_wire_in.append(data);
      if (m_pending.pending()) continue_handshake();
      // Runs straight after the handshake step because the packet that completes the handshake may
      // also carry application data. The event's token goes with this first delivery; pump uses
      // fresh ones.
      read_and_deliver(token);
      pump();
    } catch (const exception& e) {
      fail(e);
    } catch (...) {
      fail(exception::function("received"));
    }
  }

  void error(const exception& reason) override {
    m_timer.cancel();
    if (m_user_sink) {
      // The sink is taken out of the member before the call, so an error raised again from inside
      // it, or later, does not reach it twice.
      refc_obj<i_netmt_sink> sink;
      sink.swap(m_user_sink);
      sink->error(reason);
    } else {
      m_pending.failed(reason);
    }
  }

  void queue_empty() override {
    if (m_user_sink) m_user_sink->queue_empty();
  }

  // Gives up a handshake that could not be started.
  void abandon(const exception& reason) { fail(reason); }

 private:
  void continue_handshake() {
    // False means that more bytes are needed; the next received packet calls this again.
    if (!(m_server ? m_tls->accept() : m_tls->connect())) return;
    m_timer.cancel();
    const refc_obj<i_netmt_connect_sink> pending = m_pending.take();
    // The callee fills in m_user_sink through the reference; until then read_and_deliver does
    // nothing and sends are dropped.
    notify_sink(log_area, [&] { pending->connected(refc_obj<i_netmt_transport>(this), m_user_sink); });
  }

  void run_send(netbuf& data, netmt_packet_handled& token) {
    refc_obj<c_xyssl_netmt> hold(this);
    try {
      if (!m_user_sink) return;
      // send_hook takes whatever it is given, so the write does not have to wait for room in the
      // transport.
      m_tls->write(&data, network_chunk);
      flush(token);
      pump();
    } catch (const exception& e) {
      fail(e);
    } catch (...) {
      fail(exception::function("run"));
    }
  }

  void handshake_expired() {
    // The timer may fire although the handshake has already ended; then there is nothing to give
    // up.
    if (!m_pending.pending()) return;
    fail(exception("TLS handshake timeout"));
  }

  // Reports the failure once and closes the connection below.
  void fail(const exception& reason) {
    // The two steps are guarded separately, so a sink that throws does not keep the lower
    // connection open.
    try {
      error(reason);
    } catch (...) {
    }
    try {
      m_lower->disconnect();
    } catch (...) {
    }
  }

  bool read_and_deliver(netmt_packet_handled& token) {
    if (!m_user_sink) return false;
    netbuf plain;
    if (!m_tls->read(plain, network_chunk)) return false;
    // This copy keeps the sink alive during the call, even if the callback leads to error(), which
    // empties the member.
    const refc_obj<i_netmt_sink> sink = m_user_sink;
    notify_sink(log_area, [&] { sink->received(plain, token); });
    return true;
  }

  // Sends every TLS byte the engine produced and delivers all plaintext that
  // can be decrypted now.
  void pump() {
    // Output goes before input, and each success starts over, since reading can itself produce TLS
    // bytes such as an alert. The loop ends when there is nothing to send and no plaintext to
    // read.
    for (;;) {
      netmt_packet_handled fresh;
      if (flush(fresh)) continue;
      if (read_and_deliver(fresh)) continue;
      return;
    }
  }

  bool flush(netmt_packet_handled& token) {
    if (m_wire_out.empty()) return false;
    netbuf out;
    // The buffer is emptied before the call down, so bytes the engine produces meanwhile start a
    // new batch.
    out.swap(m_wire_out);
    m_lower->send(out, token);
    return true;
  }

  static int send_hook(void* context, const unsigned char* buffer, size_t length) {
    auto* self = static_cast<c_xyssl_netmt*>(context);
    self->m_wire_out.append(reinterpret_cast<const char*>(buffer), static_cast<int>(length));
    return static_cast<int>(length);
  }

  static int recv_hook(void* context, unsigned char* buffer, size_t length) {
    auto* self = static_cast<c_xyssl_netmt*>(context);
    // Returning 0 would tell mbed TLS that the peer closed the connection; this code makes it try
    // again later.
    if (self->m_wire_in.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
    // With 3 bytes buffered and 5 asked for, 3 are handed over and the library asks again for the
    // other 2.
    const int n = static_cast<int>(std::min<size_t>(length, static_cast<size_t>(self->m_wire_in.size())));
    return self->m_wire_in.take_front(reinterpret_cast<char*>(buffer), n);
  }

  object_counter<&g_netmt_transport_counter> m_transport_counter;
  object_counter<&g_netmt_sink_counter> m_sink_counter;
  refc_obj<i_netmt_transport> m_lower;
  refc_obj<i_netmt_sink> m_user_sink;
  netmt_connect_once m_pending;  // until the handshake's outcome
  object<xyssl> m_tls;
  netbuf m_wire_out;
  netbuf m_wire_in;
  bool m_server;
  scoped_timer m_timer;  // the handshake deadline
};

class c_xyssl_netmt_connect : public i_netmt_connect_sink {
 public:
  c_xyssl_netmt_connect(refc_obj<i_netmt_connect_sink> sink, object<xyssl_ctx> context, bool server,
                        long long handshake_timeout)
      : m_sink(std::move(sink)), m_context(std::move(context)), m_server(server),
        m_handshake_timeout(handshake_timeout) {}

  void failed(const exception& reason) override { m_sink.failed(reason); }

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    refc_obj<i_netmt_connect_sink> user = m_sink.take_or_close(transport);
    if (!user) return;
    refc_obj<c_xyssl_netmt> tls(new c_xyssl_netmt(transport, std::move(user), m_context, m_server));
    // Set before begin, so that the lower connection's events have a receiver when the first pass
    // runs.
    sink = tls;
    try {
      tls->begin(m_handshake_timeout);
    } catch (...) {
      // The handshake cannot run: report it once and give the connection up.
      sink.reset();
      tls->abandon(exception::function("connected"));
    }
  }

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  netmt_connect_once m_sink;
  object<xyssl_ctx> m_context;
  bool m_server;
  long long m_handshake_timeout;
};

}  // namespace

refc_obj<i_netmt_connect_sink> xyssl_netmt(refc_obj<i_netmt_connect_sink> sink, object<xyssl_ctx> context,
                                           bool server, long long handshake_timeout) {
  return refc_obj<i_netmt_connect_sink>(
      new c_xyssl_netmt_connect(std::move(sink), std::move(context), server, handshake_timeout));
}

}  // namespace vopa
