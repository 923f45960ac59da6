/*
 * Keeps one user connection going over a succession of underlying transports. start sends the
 * handshake and blocks on m_answered; received feeds handle_response until a status-200 head is
 * complete, which posts the semaphore, and after that handle_data runs the bytes through m_queue.
 * Packets leave the queue in pump alone, towards the transport or the user. broken schedules a
 * reconnect if the connection was open and otherwise ends it for good. The nested calls take the
 * big lock again while it is held, so it must be re-entrant.
 */
#include "transport/rq_filter_sink.h"

#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "conn/server_name.h"
#include "log/errlog.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "transport/reconnect_queue_filter.h"
#include "transport/rq_filter_sender.h"
#include "transport/rq_handshake.h"

namespace vopa::rq_filter {
namespace {

void log_line(const std::string& text) { errlog(rq_filter_log_area).log(0, text); }

riro::http response_parser() {
  riro::http parser;
  parser.is_request = false;
  return parser;
}

}  // namespace

filter::sink::sink(object<filter> owner, object<rptTransportSink> user)
    : m_filter(std::move(owner)),
      m_user(std::move(user)),
      m_response(response_parser()),
      m_last_received_time(relative_time()) {}

filter::sink::~sink() = default;

void filter::sink::quietly(const char* what, const std::function<void()>& call) noexcept {
  try {
    call();
  } catch (const std::exception& e) {
    // Formatting or logging can throw as well, and an exception leaving a noexcept function would
    // end the process; log_sink_failure is the fallback.
    try {
      log_line(format("%1% failed: %2%", what, e.what()));
    } catch (...) {
      log_sink_failure(rq_filter_log_area);
    }
  } catch (...) {
    log_sink_failure(rq_filter_log_area);
  }
}

bool filter::sink::is_current(const rptTransport* transport) const {
  return m_transport && m_transport.get() == transport;
}

object<rptTransport> filter::sink::start(object<rptTransport> transport, long timeout,
                                         std::map<std::string, std::string>* connect_options) {
  {
    // Everything is stored before the request goes out, because the answer may arrive on another
    // thread at once and the wrapper drops events of a transport that is not m_transport. The key
    // is made only here; reconnects reuse it.
    big_lock_guard lock;
    m_transport = transport;
    if (connect_options) m_options = *connect_options;
    m_timeout = timeout;
    m_key = rq_new_key();
  }
  bool ok = false;
  try {
    send_request(transport);
    ok = wait_answered(transport);
  } catch (const exception& e) {
    log_line(format("handshake failed: %1%", e.what()));
  }
  big_lock_guard lock;
  if (ok) {
    // Only the first handshake sets m_server; the answers to later ones leave it alone.
    m_server = checked_server(m_response.get_field("Server"));
    return object<rptTransport>(new sender(object<sink>(this)));
  }
  // The user hears nothing of an attempt that got no answer.
  m_user.reset();
  close();
  throw exception::function("connect");
}

void filter::sink::send_request(const object<rptTransport>& transport) {
  netbuf request;
  {
    // The text is composed under the lock but sent after its release. The received count tells the
    // peer where to resume: after 12 data packets the request says "State: 12".
    big_lock_guard lock;
    std::map<std::string, std::string> options = m_options;
    request = netbuf::from_string(rq_request(m_key, m_queue.received_state(), rq_request_lb(m_server, options)));
  }
  transport->send(request);
}

bool filter::sink::wait_answered(const object<rptTransport>& transport) {
  // The outcome is read from the fields, not from the wait: broken() posts the semaphore too, and
  // a time-out just finds m_connected still false.
  m_answered.wait(m_timeout);
  big_lock_guard lock;
  return m_connected && !m_closing && is_current(transport.get());
}

std::string filter::sink::checked_server(const std::string& named) const {
  if (named.empty()) return named;
  const std::map<std::string, std::string> options = m_filter ? m_filter->options()
                                                             : std::map<std::string, std::string>();
  auto option = [&](const char* name) {
    const auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
  };
  const std::string pattern = option("original").empty() ? option("connect") : option("original");
  if (server_name_allowed(named, pattern)) return named;
  log_line(format("ignoring server name [%1%]: not a host name in the relay domain [%2%]", named,
                  relay_domain(pattern)));
  return "";
}

void filter::sink::received(const netbuf& data) {
  big_lock_guard lock;
  m_last_received_time = relative_time();
  if (!m_user || data.empty()) return;
  if (m_connected)
    handle_data(data);
  else
    handle_response(data);
}

void filter::sink::handle_response(const netbuf& data) {
  netbuf rest;
  try {
    // The head may come in several pieces; until it is whole, push returns false and the next
    // received() carries on. Bytes behind the head land in rest and already belong to the packet
    // stream.
    if (!m_response.push(data, rest)) return;
  } catch (const exception& e) {
    log_line(format("unreadable response: %1%", e.what()));
    close();
    return;
  }
  netbuf head;
  m_response.pop(head);
  log_line(format("response: [%1%]", head.to_string()));
  const rq_response answer = rq_response::read(m_response);
  if (answer.status != 200) {
    close();
    return;
  }
  try {
    // Must precede m_connected and the pump, as it moves the send cursor to the relay's count.
    // With 10 packets sent and a state of 7, packets 8 to 10 go out again. On a first handshake
    // nothing has been sent, so a state other than 0 is refused.
    m_queue.reconnected(answer.state);
  } catch (const exception& e) {
    log_line(format("refusing the relay's state %1%: %2%", answer.state, e.what()));
    close();
    return;
  }
  m_connected = true;
  m_answered.post();
  if (!rest.empty())
    handle_data(rest);
  else
    pump();
}

void filter::sink::handle_data(const netbuf& data) {
  // push_by_network moves the chunks out of its argument, so it works on a copy of the const data.
  netbuf bytes(data);
  netmt_packet_handled none;
  try {
    m_queue.push_by_network(bytes, none);
  } catch (const exception& e) {
    log_line(format("unreadable stream: %1%", e.what()));
    close();
    return;
  }
  const bool sent = pump();
  // Acknowledgements may have brought the unacknowledged bytes under the
  // bound while nothing is left to send.
  if (!sent && m_queue_empty_owed && m_queue.waiting_packets() == 0) tell_queue_empty();
}

bool filter::sink::pump() {
  if (!m_user || !m_transport || !m_connected) return false;
  bool sent = false;
  // The calls below can re-enter this class: a user's received() may send, which runs a nested
  // pump, or disconnect, which clears both members. So m_transport and m_user are read afresh in
  // each pass and held by a local reference during the call. At most one packet is sent per pump;
  // the transport's queue_empty() brings the next.
  for (;;) {
    netbuf out;
    netmt_packet_handled token;
    if (!sent && m_transport && m_queue.pop_for_network(out, token)) {
      sent = true;
      object<rptTransport> transport = m_transport;
      quietly("send", [&] { transport->send(out); });
    }
    object<rptTransportSink> user = m_user;
    // A user that disconnected inside its received() gets nothing more.
    if (!user) break;
    netbuf in;
    if (!m_queue.pop_for_user(in, token)) break;
    notify_sink(rq_filter_log_area, [&] { user->received(in); });
  }
  return sent;
}

void filter::sink::queue_empty() {
  big_lock_guard lock;
  // The user is asked for more only when the queue itself had nothing for the transport.
  if (!pump()) tell_queue_empty();
}

void filter::sink::tell_queue_empty() {
  // Throttles the user: the count covers packets sent and still queued. The skipped call is
  // remembered, and handle_data makes it up once acknowledgements have lowered the count.
  if (m_queue.unacknowledged_bytes() > rq_max_unacknowledged) {
    m_queue_empty_owed = true;
    return;
  }
  m_queue_empty_owed = false;
  object<rptTransportSink> user = m_user;
  if (user) notify_sink(rq_filter_log_area, [&] { user->queue_empty(); });
}

void filter::sink::broken() {
  big_lock_guard lock;
  // Whoever called holds this sink; the reconnect's task may be the last
  // other holder and goes with the cancel below.
  object<sink> self(this);
  object<rptTransport> transport;
  // Taken out before disconnect() is called, so that a broken() the transport reports from inside
  // that call fails is_current and is dropped by the wrapper.
  transport.swap(m_transport);
  object<rptTransportSink> user;
  // Only a break of an open connection is retried. A reconnect whose transport breaks before the
  // answer still has m_connected false and therefore ends the connection.
  const bool give_up = m_closing || !m_connected;
  if (give_up) {
    m_closing = true;
    user.swap(m_user);
  }
  if (transport) quietly("disconnect", [&] { transport->disconnect(); });
  if (give_up) {
    m_reconnect.cancel();
    // A start or reconnect waiting for the answer fails now, not at its
    // time-out.
    m_answered.post();
    if (user) notify_sink(rq_filter_log_area, [&] { user->broken(); });
    return;
  }
  m_connected = false;
  // The next transport begins with a new answer head, so the old parse state must go; m_queue
  // stays, as it holds what has to be resent.
  m_response = response_parser();
  log_line("restarting the connection after a short delay...");
  schedule_reconnect();
}

void filter::sink::schedule_reconnect() {
  const long long delay = m_filter ? m_filter->reconnect_delay_ms() : rq_reconnect_delay_ms;
  try {
    // The task's own reference keeps the sink alive through the delay, even if the user drops the
    // sender.
    m_reconnect.start(scheduler_pool(), delay, [self = object<sink>(this)] { self->reconnect(); });
  } catch (const exception& e) {
    log_line(format("cannot schedule the reconnect: %1%", e.what()));
    close();
  }
}

void filter::sink::close() {
  big_lock_guard lock;
  // Set first, so that broken() takes its final path even while the connection is open.
  m_closing = true;
  broken();
}

void filter::sink::send(const netbuf& data) {
  big_lock_guard lock;
  netbuf packet(data);
  netmt_packet_handled none;
  try {
    m_queue.push_by_user(packet, none);
  } catch (...) {
    close();
    throw;
  }
  // While a reconnect is pending this does nothing; the packet stays queued until the new
  // handshake completes and pumps.
  pump();
}

void filter::sink::disconnect() { close(); }

void filter::sink::set_user(object<rptTransportSink> user) {
  big_lock_guard lock;
  m_user = std::move(user);
}

void filter::sink::no_delay() {
  big_lock_guard lock;
  m_no_delay_requested = true;
  object<rptTransport> transport = m_transport;
  if (transport) quietly("no_delay", [&] { transport->no_delay(); });
}

int64_t filter::sink::last_received() {
  big_lock_guard lock;
  return m_last_received_time;
}

void filter::sink::ioctl(const std::string& request, std::string& reply) {
  object<rptTransport> transport;
  {
    // Only the reference is fetched under the lock; the call runs without it, and its exceptions
    // reach the caller.
    big_lock_guard lock;
    transport = m_transport;
  }
  if (!transport) throw exception::function("get");
  transport->ioctl(request, reply);
}

}  // namespace vopa::rq_filter
