#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/exception.h"
#include "runtime/live_counters.h"
#include "runtime/notify_sink.h"
#include "runtime/refc_obj.h"
#include "runtime/scoped_timer.h"
#include "net/connect_once.h"
#include "net/netmt_transport.h"
#include "tunnel/http_connection_context.h"
#include "tunnel/http_connection_steps.h"
#include "tunnel/httpt_auth_engine.h"

namespace vopa {

// The takeover step of a tunnel: checks the accepted response where the
// tunnel needs that and returns the connect sink that takes the connection
// over; throws vopa::exception to refuse it.
template <class Context>
using http_finish_fn = refc_obj<i_netmt_connect_sink> (*)(Context* context, httpt_auth_engine* auth,
                                                          refc_obj<i_netmt_connect_sink> sink);

// One HTTP handshake of a tunnel on its byte connection: sends the request
// through the authenticator, answers proxy challenges (asking the password
// provider, making new connections where the scheme needs them), and once the
// response is accepted hands the connection to the sink that Finish returns,
// forwarding every later event to it.
//
// Limits: silence longer than the context's time-out fails the handshake
// with "timeout", and so does a handshake that has not ended after
// handshake_deadline_factor time-outs on one connection, so a peer that
// trickles bytes cannot hold it. While the password provider is asked the
// connection is dropped; the answer opens a new one. A handshake that fails
// closes its connection.
template <class Context, http_finish_fn<Context> Finish>
class c_http_connection : public i_netmt_sink {
 public:
  class connect_sink;

  // Starts an attempt: an authenticator for the context's request (or the
  // one given, for a request that continues an earlier exchange) and the
  // byte connection. The result arrives at user_sink.
  static void start(std::unique_ptr<Context> context, refc_obj<i_netmt_connect_sink> user_sink,
                    std::unique_ptr<httpt_auth_engine> auth = nullptr) {
    if (!auth)
      auth = std::make_unique<httpt_auth_engine>(context->request, context->host, context->port, nullptr,
                                                 context->via_proxy);
    Context& ctx = *context;
    refc_obj<i_netmt_connect_sink> sink(
        new connect_sink(std::move(context), std::move(auth), std::move(user_sink)));
    http_connect_step(ctx, sink);
  }

  c_http_connection(refc_obj<i_netmt_transport> transport, std::unique_ptr<Context> context,
                    std::unique_ptr<httpt_auth_engine> auth, refc_obj<i_netmt_connect_sink> user_sink)
      : m_transport(std::move(transport)),
        m_executor(m_transport->executor()),
        m_context(std::move(context)),
        m_auth(std::move(auth)),
        m_user(std::move(user_sink)) {}

  ~c_http_connection() override = default;

  // Arms the deadline and sends the first request.
  void begin() {
    try {
      arm(m_deadline, m_context->timeout * http_handshake_deadline_factor);
    } catch (const exception& e) {
      error(e);
      return;
    }
    netbuf none;
    netmt_packet_handled token;
    received(none, token);
  }

  void received(netbuf& data, netmt_packet_handled& token) override {
    refc_obj<c_http_connection> hold(this);
    m_idle.cancel();
    if (m_next) {
      notify_sink(http_connection_log_area, [&] { m_next->received(data, token); });
      return;
    }
    if (!m_user.pending() || m_asking) return;
    try {
      if (!m_auth) throw exception::function("received");
      arm(m_idle, m_context->timeout);
      netbuf out;
      long code = m_auth->received(data, token, out);
      act(code, out, data, token);
    } catch (const exception& e) {
      error(e);
    } catch (...) {
      error(exception::function("received"));
    }
  }

  void error(const exception& reason) override {
    // The connection dropped for a credential prompt reports its end here.
    if (m_asking) return;
    m_idle.cancel();
    m_deadline.cancel();
    const refc_obj<i_netmt_connect_sink> user = m_user.take();
    refc_obj<i_netmt_sink> next;
    next.swap(m_next);
    if (user) {
      close_transport();
      notify_sink(http_connection_log_area, [&] { user->failed(reason); });
    }
    if (next) notify_sink(http_connection_log_area, [&] { next->error(reason); });
  }

  void queue_empty() override {
    if (m_next) m_next->queue_empty();
  }

 private:
  void act(long code, netbuf& out, netbuf& data, netmt_packet_handled& token) {
    switch (code) {
      case httpt_auth_engine::result_continue:
        send(out);
        return;
      case httpt_auth_engine::result_reset:
      case httpt_auth_engine::result_new_attempt:
        reconnect(code);
        return;
      case httpt_auth_engine::result_accepted:
        send(out);
        hand_over(data, token);
        return;
      case httpt_auth_engine::result_need_credentials:
      case httpt_auth_engine::result_rejected:
        ask(code == httpt_auth_engine::result_rejected);
        return;
      case httpt_auth_engine::result_failed:
        http_connection_log("Error");
        throw exception::function("received");
      default:
        return;
    }
  }

  void send(netbuf& out) {
    if (out.empty()) return;
    http_connection_log_sending(out);
    m_transport->send(out);
  }

  void reconnect(long code) {
    http_connection_log("Creating new connection");
    if (code == httpt_auth_engine::result_reset) {
      m_auth->connection_was_reset();
    } else {
      m_auth = std::make_unique<httpt_auth_engine>(m_context->request, m_context->host, m_context->port,
                                                   m_auth.get(), m_context->via_proxy);
    }
    m_idle.cancel();
    m_deadline.cancel();
    close_transport();
    Context& ctx = *m_context;
    refc_obj<i_netmt_connect_sink> sink(new connect_sink(std::move(m_context), std::move(m_auth), m_user.take()));
    http_connect_step(ctx, sink);
  }

  void hand_over(netbuf& data, netmt_packet_handled& token) {
    http_connection_log("HTTP handshake done");
    m_deadline.cancel();
    // A refusal fails the handshake through m_user, so it is taken only after.
    refc_obj<i_netmt_connect_sink> take = Finish(m_context.get(), m_auth.get(), m_user.peek());
    m_user.take();
    // The transport holds this connection as its sink; holding the transport
    // too would keep both alive for ever.
    refc_obj<i_netmt_transport> transport;
    transport.swap(m_transport);
    notify_sink(http_connection_log_area, [&] { take->connected(transport, m_next); });
    m_auth->flush_received(data, token);
    m_context.reset();
    m_auth.reset();
    if (!data.empty()) {
      received(data, token);
    } else {
      m_idle.cancel();
    }
  }

  // Drops the connection while the provider is asked; its answer makes the
  // authenticator go on, on a new connection.
  void ask(bool retry) {
    if (!m_context->password) {
      http_connection_log("Authentication failed");
      throw exception::function("received");
    }
    http_connection_log("Asking for credentials");
    m_idle.cancel();
    m_deadline.cancel();
    try {
      m_transport->disconnect();
    } catch (...) {
    }
    ask_http_credentials(m_context->password, retry, m_auth->get_host_port(), m_executor,
                         [self = refc_obj<c_http_connection>(this)](http_credentials& answer) {
                           self->answered(answer);
                         });
    // From here the dropped connection's end is expected, not a failure.
    m_asking = true;
  }

  void answered(http_credentials& answer) {
    refc_obj<c_http_connection> hold(this);
    m_asking = false;
    if (!m_user.pending() || !m_auth) return;
    try {
      if (answer.failure) throw *answer.failure;
      m_auth->set_credentials(answer.target, answer.user, answer.password);
      netbuf none, out;
      netmt_packet_handled token;
      long code = m_auth->received(none, token, out);
      // The connection is gone: only a new connection or the end can follow.
      if (code != httpt_auth_engine::result_reset && code != httpt_auth_engine::result_new_attempt &&
          code != httpt_auth_engine::result_failed)
        throw exception::function("received");
      act(code, out, none, token);
    } catch (const exception& e) {
      error(e);
    } catch (...) {
      error(exception::function("received"));
    }
  }

  void arm(scoped_timer& timer, long long after) {
    timer.start(m_executor, after, [self = refc_obj<c_http_connection>(this)] { self->expired(); });
  }

  void expired() {
    m_idle.cancel();
    error(exception("timeout"));
  }

  void close_transport() {
    refc_obj<i_netmt_transport> transport;
    transport.swap(m_transport);
    if (!transport) return;
    try {
      transport->disconnect();
    } catch (...) {
    }
  }

  object_counter<&g_netmt_sink_counter> m_counter;
  refc_obj<i_netmt_transport> m_transport;
  executor m_executor;
  std::unique_ptr<Context> m_context;
  std::unique_ptr<httpt_auth_engine> m_auth;
  netmt_connect_once m_user;
  refc_obj<i_netmt_sink> m_next;
  scoped_timer m_idle;
  scoped_timer m_deadline;
  bool m_asking = false;
};

// Receives the byte connection of one attempt and starts its handshake.
template <class Context, http_finish_fn<Context> Finish>
class c_http_connection<Context, Finish>::connect_sink : public i_netmt_connect_sink {
 public:
  connect_sink(std::unique_ptr<Context> context, std::unique_ptr<httpt_auth_engine> auth,
               refc_obj<i_netmt_connect_sink> user_sink)
      : m_context(std::move(context)), m_auth(std::move(auth)), m_user(std::move(user_sink)) {}

  void failed(const exception& reason) override { m_user.failed(reason); }

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    refc_obj<i_netmt_connect_sink> user = m_user.take_or_close(transport);
    if (!user) return;
    refc_obj<c_http_connection> connection(
        new c_http_connection(std::move(transport), std::move(m_context), std::move(m_auth), std::move(user)));
    sink = connection;
    connection->begin();
  }

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  std::unique_ptr<Context> m_context;
  std::unique_ptr<httpt_auth_engine> m_auth;
  netmt_connect_once m_user;
};

}  // namespace vopa
