#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/exception.h"
#include "runtime/live_counters.h"
#include "netbuf/netbuf.h"
#include "runtime/queued_executor.h"
#include "runtime/refc_obj.h"
#include "runtime/scoped_timer.h"
#include "net/connect_once.h"
#include "net/netmt_queue.h"
#include "net/netmt_transport.h"
#include "tunnel/httpt_auth_engine.h"
#include "tunnel/httpt_getpost_context.h"

namespace vopa {

// The transport of the GET/POST tunnel: the relay's bytes arrive in the
// bodies of a chain of GET responses, the caller's bytes leave in the bodies
// of a chain of POST requests. At most one GET and one POST connection are
// open at a time, each opened 50 to 99 ms after its predecessor ended, so
// the order of both streams is the order of the requests. Any lost
// connection ends the whole tunnel; recovery is left to the layers above.
//
// Every event runs on the session's own serial executor; the sinks of the
// GET and POST connections only post events to it. send and disconnect may
// be called from any thread. The queue of bytes to send has no limit: the
// data sink's queue_empty is the caller's signal to send more.
class c_http_getpost_session : public i_netmt_transport {
 public:
  class start_session;
  class receiver;
  class sender;
  struct task {
    class get_accept;
    class post_accept;
  };

  // Takes over what the first GET established; the session is delivered to
  // connect_sink once the first GET's transport is in.
  c_http_getpost_session(std::unique_ptr<httpt_auth_engine> auth, std::unique_ptr<c_http_getpost_context> get,
                         std::unique_ptr<c_http_getpost_context> post, refc_obj<i_netmt_connect_sink> connect_sink);
  ~c_http_getpost_session() override;

  // Answers only "own_thread"; throws the function exception "ioctl" for
  // any other request.
  void ioctl(const std::string& request, std::string& reply) override;
  void send(netbuf& data, netmt_packet_handled& token) override;
  // Fails the session with "disconnect".
  void disconnect() override;
  vopa::executor executor() override;

  // What an event does; posted to the session's executor.
  enum class event_type : int {
    get_connected = 10,
    last_get_data = 13,
    get_data = 14,
    open_get = 15,
    post_connected = 20,
    post_drained = 21,
    post_ended = 23,
    open_post = 24,
    send = 30,
    fail = -1,
  };

  struct event {
    refc_obj<c_http_getpost_session> session;
    event_type type;
    netbuf data;
    netmt_packet_handled token;
    refc_obj<i_netmt_transport> transport;
    std::optional<exception> failure;
    // For post_ended: the relay answered the whole body with 2xx.
    bool accepted = false;
    void run();
  };

  // Posts an event to session's executor. The data and the token are moved
  // into it.
  static void post(refc_obj<c_http_getpost_session> session, event_type type, netbuf* data = nullptr,
                   netmt_packet_handled* token = nullptr, refc_obj<i_netmt_transport> transport = {},
                   std::optional<exception> failure = std::nullopt, bool accepted = false);

 private:
  void handle(event& e);
  void get_connected(event& e);
  void deliver(event& e);
  void last_get_data(event& e);
  void open_get();
  void open_post();
  void post_connected(event& e);
  void post_drained();
  void post_ended(event& e);
  void pump();
  void fail(const exception& reason);
  // Posts the event (open_get or open_post) after the pause between requests.
  void schedule_open(scoped_timer& timer, event_type type);

  object_counter<&g_netmt_transport_counter> m_counter;
  queued_executor m_executor;
  bool m_closed = false;
  netmt_connect_once m_connect_sink;
  refc_obj<i_netmt_sink> m_data_sink;
  // The predecessor of every later connection's authenticator, so that they
  // reuse its credentials.
  std::unique_ptr<httpt_auth_engine> m_auth;
  std::unique_ptr<c_http_getpost_context> m_get_context;
  refc_obj<i_netmt_transport> m_get;
  std::unique_ptr<c_http_getpost_context> m_post_context;
  refc_obj<i_netmt_transport> m_post;
  refc_obj<i_netmt_queue> m_queue;
  long long m_allowance = 0;  // body bytes the current POST may still carry
  bool m_ready = false;       // the POST transport has written all it was given
  scoped_timer m_open_get_timer;
  scoped_timer m_open_post_timer;
};

// Receives the first GET's transport and makes the session around it.
class c_http_getpost_session::start_session : public i_netmt_connect_sink {
 public:
  start_session(std::unique_ptr<httpt_auth_engine> auth, std::unique_ptr<c_http_getpost_context> get,
                std::unique_ptr<c_http_getpost_context> post, long long length,
                refc_obj<i_netmt_connect_sink> connect_sink);

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override;
  void failed(const exception& reason) override;

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  std::unique_ptr<httpt_auth_engine> m_auth;
  std::unique_ptr<c_http_getpost_context> m_get;
  std::unique_ptr<c_http_getpost_context> m_post;
  long long m_length;
  netmt_connect_once m_connect_sink;
};

}  // namespace vopa
