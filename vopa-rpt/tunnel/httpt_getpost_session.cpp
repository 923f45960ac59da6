/*
 * Joins short-lived GET and POST connections into one lasting transport. The sinks turn what
 * happens on a connection into events, and handle runs these one after another on the session's
 * executor, so the session's fields need no lock. Incoming bytes go from receiver through deliver
 * to m_data_sink, and the last ones of a response start the timer for the next GET. Outgoing bytes
 * wait in m_queue until pump hands them to the current POST, whose end starts the timer for the
 * next one. An exception thrown while an event is handled ends in fail, which closes the session
 * for good.
 */
#include "tunnel/httpt_getpost_session.h"

#include <utility>

#include "runtime/notify_sink.h"
#include "runtime/random.h"
#include "runtime/scheduler.h"
#include "net/own_thread_ioctl.h"
#include "runtime/post_job.h"
#include "tunnel/http_connection_steps.h"
#include "tunnel/httpt_getpost_replies.h"
#include "tunnel/httpt_getpost_tunnel.h"

namespace vopa {
namespace {

constexpr const char* log_area = "HTTP GET/POST tunnel";

// Swallows what disconnect throws, so that fail can still close the other connection and tell the
// caller's sink.
void disconnect_quietly(const refc_obj<i_netmt_transport>& transport) {
  if (!transport) return;
  try {
    transport->disconnect();
  } catch (...) {
  }
}

// The pause before the next GET or POST: 50 to 99 ms.
long long next_request_delay() { return 50 + vopa::rand() % 50; }

}  // namespace

// The sink of one GET connection: passes on the response body up to its
// announced length and drops whatever follows.
class c_http_getpost_session::receiver : public i_netmt_sink {
 public:
  receiver(refc_obj<c_http_getpost_session> session, long long length)
      : m_session(std::move(session)), m_body(length) {}

  void received(netbuf& data, netmt_packet_handled& token) override {
    if (!m_session) return;
    if (!m_body.take(data)) {
      post(m_session, event_type::get_data, &data, &token);
      return;
    }
    // Moving m_session out leaves it empty, so surplus bytes and the error of a connection that
    // closes after its full body are ignored. If the connection breaks earlier, say after 400 of
    // 1000 bytes, error still finds the session and fails it.
    post(std::move(m_session), event_type::last_get_data, &data, &token);
  }

  void error(const exception& reason) override {
    if (!m_session) return;
    post(std::move(m_session), event_type::fail, nullptr, nullptr, {},
         exception("HTTP GET receiver broken: " + reason.description()));
  }

  void queue_empty() override {}

 private:
  object_counter<&g_netmt_sink_counter> m_counter;
  refc_obj<c_http_getpost_session> m_session;  // empty once the body is done or broken
  httpt_get_body m_body;
};

// The sink of one POST connection: any response, or the connection's end,
// ends the POST. The status line tells whether the relay took the body.
class c_http_getpost_session::sender : public i_netmt_sink {
 public:
  explicit sender(refc_obj<c_http_getpost_session> session) : m_session(std::move(session)) {}

  void received(netbuf& data, netmt_packet_handled&) override {
    if (!m_session || !m_status.take(data)) return;
    const bool accepted = m_status.accepted();
    // The text is needed for an accepted answer too: post_ended reports it when the answer came
    // before the whole body was sent.
    std::string text = "HTTP POST sender broken: response received";
    if (!accepted) text += ", status " + m_status.code();
    // Giving up the session here limits each POST to one post_ended event; a second one could
    // close the POST that follows.
    post(std::move(m_session), event_type::post_ended, nullptr, nullptr, {}, exception(text), accepted);
  }

  void error(const exception& reason) override {
    if (!m_session) return;
    post(std::move(m_session), event_type::post_ended, nullptr, nullptr, {},
         exception("HTTP POST sender broken: " + reason.description()), false);
  }

  void queue_empty() override {
    // The session is kept, not moved, because a POST can drain many times before it ends.
    if (m_session) post(m_session, event_type::post_drained);
  }

 private:
  object_counter<&g_netmt_sink_counter> m_counter;
  refc_obj<c_http_getpost_session> m_session;  // empty once the POST has ended
  httpt_post_status m_status;
};

// Receives the transport of a later GET, or why there is none.
class c_http_getpost_session::task::get_accept : public i_netmt_connect_sink {
 public:
  get_accept(refc_obj<c_http_getpost_session> session, std::shared_ptr<long long> length)
      : m_session(std::move(session)), m_length(std::move(length)) {}

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    // The length is read only now because it was still 0 when this object was made; the finish
    // step stores the announced value in the shared number.
    sink = refc_obj<i_netmt_sink>(new receiver(m_session, *m_length));
    post(m_session, event_type::get_connected, nullptr, nullptr, std::move(transport));
  }

  void failed(const exception& reason) override {
    // One later GET that cannot be opened ends the whole session, since nothing here tries again.
    post(m_session, event_type::fail, nullptr, nullptr, {}, reason);
  }

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  refc_obj<c_http_getpost_session> m_session;
  std::shared_ptr<long long> m_length;  // shared with the GET's context
};

// Receives the transport of a POST, or why there is none.
class c_http_getpost_session::task::post_accept : public i_netmt_connect_sink {
 public:
  explicit post_accept(refc_obj<c_http_getpost_session> session) : m_session(std::move(session)) {}

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    sink = refc_obj<i_netmt_sink>(new sender(m_session));
    post(m_session, event_type::post_connected, nullptr, nullptr, std::move(transport));
  }

  void failed(const exception& reason) override {
    post(m_session, event_type::fail, nullptr, nullptr, {}, reason);
  }

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  refc_obj<c_http_getpost_session> m_session;
};

c_http_getpost_session::start_session::start_session(std::unique_ptr<httpt_auth_engine> auth,
                                                     std::unique_ptr<c_http_getpost_context> get,
                                                     std::unique_ptr<c_http_getpost_context> post,
                                                     long long length,
                                                     refc_obj<i_netmt_connect_sink> connect_sink)
    : m_auth(std::move(auth)),
      m_get(std::move(get)),
      m_post(std::move(post)),
      m_length(length),
      m_connect_sink(std::move(connect_sink)) {}

void c_http_getpost_session::start_session::connected(refc_obj<i_netmt_transport> transport,
                                                      refc_obj<i_netmt_sink>& sink) {
  refc_obj<i_netmt_connect_sink> user = m_connect_sink.take_or_close(transport);
  if (!user) return;
  // The authenticator and both contexts move into the session, so this object can make only one.
  refc_obj<c_http_getpost_session> session(
      new c_http_getpost_session(std::move(m_auth), std::move(m_get), std::move(m_post), std::move(user)));
  sink = refc_obj<i_netmt_sink>(new receiver(session, m_length));
  // Posted before the receiver can post any data: deliver drops bytes while m_data_sink is empty,
  // and only get_connected fills it.
  post(session, event_type::get_connected, nullptr, nullptr, std::move(transport));
}

void c_http_getpost_session::start_session::failed(const exception& reason) { m_connect_sink.failed(reason); }

// Opens nothing by itself. The first get_connected event hands the session to the caller and opens
// the first POST.
c_http_getpost_session::c_http_getpost_session(std::unique_ptr<httpt_auth_engine> auth,
                                               std::unique_ptr<c_http_getpost_context> get,
                                               std::unique_ptr<c_http_getpost_context> post,
                                               refc_obj<i_netmt_connect_sink> connect_sink)
    : m_executor(scheduler_pool()),
      m_connect_sink(std::move(connect_sink)),
      m_auth(std::move(auth)),
      m_get_context(std::move(get)),
      m_post_context(std::move(post)),
      m_queue(i_netmt_queue::create()) {}

c_http_getpost_session::~c_http_getpost_session() = default;

void c_http_getpost_session::ioctl(const std::string& request, std::string& reply) {
  if (!netmt_implement_ioctl_own_thread(request, reply)) throw exception::function("ioctl");
}

void c_http_getpost_session::send(netbuf& data, netmt_packet_handled& token) {
  // The event holds a reference, so the session lives until the event has run even if the caller
  // lets go of it.
  post(refc_obj<c_http_getpost_session>(this), event_type::send, &data, &token);
}

void c_http_getpost_session::disconnect() {
  // Sends posted earlier are handled first, but whatever then still waits in m_queue is dropped by
  // fail.
  post(refc_obj<c_http_getpost_session>(this), event_type::fail, nullptr, nullptr, {}, exception("disconnect"));
}

vopa::executor c_http_getpost_session::executor() { return m_executor; }

void c_http_getpost_session::post(refc_obj<c_http_getpost_session> session, event_type type, netbuf* data,
                                  netmt_packet_handled* token, refc_obj<i_netmt_transport> transport,
                                  std::optional<exception> failure, bool accepted) {
  auto e = std::make_unique<event>();
  e->type = type;
  if (data) e->data.swap(*data);
  if (token) e->token.swap(*token);
  e->transport = std::move(transport);
  e->failure = std::move(failure);
  e->accepted = accepted;
  // Taken before the next line moves session away and leaves the pointer empty.
  const vopa::executor ex = session->m_executor;
  e->session = std::move(session);
  post_job(ex, std::move(e));
}

void c_http_getpost_session::event::run() { session->handle(*this); }

void c_http_getpost_session::handle(event& e) {
  if (m_closed) {
    // A connection attempt may succeed after the session has failed; its transport arrives here
    // and would otherwise stay open with no owner to close it.
    disconnect_quietly(e.transport);
    return;
  }
  try {
    switch (e.type) {
      case event_type::get_connected:
        get_connected(e);
        break;
      case event_type::get_data:
        deliver(e);
        break;
      case event_type::last_get_data:
        last_get_data(e);
        break;
      case event_type::open_get:
        open_get();
        break;
      case event_type::post_connected:
        post_connected(e);
        break;
      case event_type::post_drained:
        post_drained();
        break;
      case event_type::post_ended:
        post_ended(e);
        break;
      case event_type::open_post:
        open_post();
        break;
      case event_type::send:
        m_queue->push(e.data, e.token, true);
        pump();
        break;
      case event_type::fail:
        fail(e.failure ? *e.failure : exception::function("run"));
        break;
    }
  } catch (const exception& reason) {
    fail(reason);
  } catch (...) {
    fail(exception::function("run"));
  }
}

void c_http_getpost_session::get_connected(event& e) {
  m_get = std::move(e.transport);
  const refc_obj<i_netmt_connect_sink> sink = m_connect_sink.take();
  // Only the first GET finds a connect sink. Later ones stop here, so they neither announce the
  // session again nor open a second POST beside the running one.
  if (!sink) return;
  notify_sink(log_area, [&] { sink->connected(refc_obj<i_netmt_transport>(this), m_data_sink); });
  open_post();
}

void c_http_getpost_session::deliver(event& e) {
  if (!m_data_sink) return;
  // The local reference holds the sink for the length of the call.
  const refc_obj<i_netmt_sink> sink = m_data_sink;
  notify_sink(log_area, [&] { sink->received(e.data, e.token); });
}

void c_http_getpost_session::last_get_data(event& e) {
  // The last bytes go out before the next GET is even scheduled, which keeps the responses in
  // order.
  deliver(e);
  refc_obj<i_netmt_transport> done;
  done.swap(m_get);
  disconnect_quietly(done);
  schedule_open(m_open_get_timer, event_type::open_get);
}

void c_http_getpost_session::open_get() {
  auto context = std::make_unique<c_http_getpost_context>(*m_get_context);
  // m_get_context has no length, so each GET gets its own number. It marks the context as a GET
  // for httpt_finish_connect and is shared with get_accept, which reads it once connected.
  context->length = std::make_shared<long long>(0);
  refc_obj<i_netmt_connect_sink> accept(
      new task::get_accept(refc_obj<c_http_getpost_session>(this), context->length));
  // Built as a separate step because it reads the context, which the start call below moves away.
  auto auth = std::make_unique<httpt_auth_engine>(context->request, context->host, context->port, m_auth.get(),
                                                  context->via_proxy);
  httpt_getpost_connection::start(std::move(context), std::move(accept), std::move(auth));
}

void c_http_getpost_session::open_post() {
  // Picks a body size from 500000 to 999999 bytes before knowing what there is to send. The POST
  // then stays open and is filled as data comes in. Until post_connected sets m_post, pump sends
  // nothing and new data waits in the queue.
  m_allowance = 500000 + vopa::rand() % 500000;
  auto context = std::make_unique<c_http_getpost_context>(*m_post_context);
  context->request.set_field("Content-Length", std::to_string(m_allowance));
  refc_obj<i_netmt_connect_sink> accept(new task::post_accept(refc_obj<c_http_getpost_session>(this)));
  auto auth = std::make_unique<httpt_auth_engine>(context->request, context->host, context->port, m_auth.get(),
                                                  context->via_proxy);
  httpt_getpost_connection::start(std::move(context), std::move(accept), std::move(auth));
}

void c_http_getpost_session::post_connected(event& e) {
  m_post = std::move(e.transport);
  // A fresh connection has nothing left to write, which is the same state as a drained one. This
  // sets m_ready, sends what gathered during the pause, or asks the caller for data if nothing
  // did.
  post_drained();
}

void c_http_getpost_session::post_drained() {
  m_ready = true;
  // The caller is asked for more only when its own queue is empty too; otherwise pump has data at
  // hand.
  if (m_data_sink && m_queue->bytes() == 0) {
    const refc_obj<i_netmt_sink> sink = m_data_sink;
    notify_sink(log_area, [&] { sink->queue_empty(); });
  }
  pump();
}

// Sends the front of the queue when the POST has written everything before
// and may carry more: one buffer at a time, cut at the allowance, so a POST
// body never exceeds its announced length.
void c_http_getpost_session::pump() {
  while (m_post && m_allowance > 0 && m_ready) {
    netbuf data;
    netmt_packet_handled token;
    if (!m_queue->pop(data, token, false)) return;
    // With an allowance of 300 and a buffer of 1000 bytes, 300 go out now and 700 return to the
    // front of the queue, ahead of later data, for the next POST. The rest must be taken before
    // the buffer is cut, and both parts carry the token.
    if (data.size() > m_allowance) {
      const int fits = static_cast<int>(m_allowance);
      netbuf rest(data, fits, data.size() - fits);
      data.erase_back(data.size() - fits);
      netmt_packet_handled shared(token);
      m_queue->push(rest, shared, false);
    }
    // The cut above keeps this from going below 0; at exactly 0 the loop ends and the POST only
    // waits for its answer.
    m_allowance -= data.size();
    // An empty buffer only carries its token in order; it writes nothing, so
    // no drain follows it.
    m_ready = data.empty();
    m_post->send(data, token);
  }
}

void c_http_getpost_session::post_ended(event& e) {
  refc_obj<i_netmt_transport> ended;
  // m_post is emptied before the checks below can throw, and it stays empty during the pause so
  // that pump holds data back.
  ended.swap(m_post);
  disconnect_quietly(ended);
  const std::string reason = e.failure ? e.failure->description() : std::string();
  if (m_allowance > 0) throw exception("HTTP POST sender broke before all data was sent: " + reason);
  // The body went out in full, but only a success answer says the relay has
  // it; a break or a refusal would lose it unnoticed.
  if (!e.accepted) throw exception("HTTP POST not confirmed: " + reason);
  schedule_open(m_open_post_timer, event_type::open_post);
}

void c_http_getpost_session::schedule_open(scoped_timer& timer, event_type type) {
  timer.start(m_executor, next_request_delay(), [session = refc_obj<c_http_getpost_session>(this), type] {
    // The timer already runs on the session's executor, so the event is run directly instead of
    // being posted. The captured reference keeps the session alive during the pause.
    event e;
    e.session = session;
    e.type = type;
    e.run();
  });
}

void c_http_getpost_session::fail(const exception& reason) {
  if (m_closed) return;
  // Set before anything else, so a repeated failure returns at once and events still waiting are
  // discarded by handle.
  m_closed = true;
  // A pending timer holds a reference to the session and would open another connection.
  m_open_get_timer.cancel();
  m_open_post_timer.cancel();
  refc_obj<i_netmt_transport> get_transport, post_transport;
  get_transport.swap(m_get);
  post_transport.swap(m_post);
  // The caller hears of the failure through one sink: the connect sink if the session was never
  // delivered, else the data sink, which exists only after delivery. Both are taken out of the
  // session before either is called.
  const refc_obj<i_netmt_connect_sink> connect_sink = m_connect_sink.take();
  refc_obj<i_netmt_sink> data_sink;
  data_sink.swap(m_data_sink);
  // Replacing the queue drops the unsent buffers together with their tokens.
  m_queue = i_netmt_queue::create();
  disconnect_quietly(get_transport);
  disconnect_quietly(post_transport);
  if (connect_sink) notify_sink(log_area, [&] { connect_sink->failed(reason); });
  if (data_sink) notify_sink(log_area, [&] { data_sink->error(reason); });
}

}  // namespace vopa
