/*
 * Sends web API calls over a relay channel and matches the replies to them, keeping the session
 * token current. A call is framed into m_send_queue, and flush() either starts the connection or
 * sends what has queued up. Incoming bytes are cut into packets and passed to m_calls, which
 * settles the call's future and so leads to call_done(). Changing shared fields are guarded by
 * m_mutex, while transport and sink calls are made after it is released. Holding m_sink also marks
 * the client as open: once finish() has taken it, new calls are refused.
 */
#include "relay/webapi2_client.h"

#include <utility>
#include <vector>

#include "base/exception.h"
#include "log/fmt_dbg.h"
#include "packet/packet_framing.h"
#include "relay/webapi2_request.h"
#include "relay/webapi2_return_data.h"
#include "runtime/notify_sink.h"
#include "runtime/pcall.h"
#include "runtime/pcatch.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"

namespace vopa::webapi2 {

// Each client copies this when it is made, so a change affects only clients made later.
std::atomic<long long> x_keepalive_interval_ms{30000};

}  // namespace vopa::webapi2

namespace vopa {

namespace {

// Numbers the log areas, "webapi2 0", "webapi2 1" and so on, to tell clients apart in the log.
std::atomic<long long> client_counter{0};

// A missing key and an empty value both read as "".
std::string option(const std::map<std::string, std::string>& options, const char* key) {
  auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

}  // namespace

webapi2_client::webapi2_client(const std::map<std::string, std::string>& options,
                               refc_obj<webapi2::i_sink> sink)
    : m_sink(std::move(sink)),
      m_options(options),
      m_api(&webapi2::installed_transport_api()),
      m_keepalive_ms(webapi2::x_keepalive_interval_ms.load()),
      m_noping(options.count("noping") != 0),
      m_log_area("webapi2 " + std::to_string(client_counter.fetch_add(1))),
      m_executor(scheduler_pool()) {
  fmt_dbg(m_log_area.c_str())
      .fmt_verbose("address: %1% product: %2%", option(options, "connect"),
                   option(options, "product"));
}

webapi2_client::~webapi2_client() {
  // Reports nothing if an earlier finish() has already taken the sink.
  finish("close");
  // Here, while every field still lives: the calls' continuations read them.
  m_calls.clean("clearing");
}

fut<qorjson::element> webapi2_client::call_int(const std::string& method,
                                               const qorjson::element& params, bool front) {
  fut<netbuf> reply;
  {
    rec_lock lock(m_mutex);
    if (!m_sink) throw exception::function("call_int");
    const std::map<std::string, std::string>* session_params = nullptr;
    // The flag is cleared under the lock that also covers queueing, so the parameters go out with
    // one request and then not again until they are set anew.
    if (m_send_params) {
      m_send_params = false;
      session_params = &m_session_params;
    }
    netbuf body = webapi2::request_body(session_params, params, method);
    unsigned long long id = 0;
    // The call is registered before its request is queued, so a reply or a failed send can find it
    // by id.
    reply = m_calls.add(body, &id);
    queued_request request{packetize(body), id};
    if (front)
      m_send_queue.push_front(std::move(request));
    else
      m_send_queue.push_back(std::move(request));
  }
  const long long start_ms = relative_time();
  fmt_dbg(m_log_area.c_str()).fmt_verbose("calling %1%", method);
  flush();
  // pcatch turns a failure into a value, so call_done() runs for failed calls too.
  return pcall_(executor::immediate(), &webapi2_client::call_done, this, method, start_ms,
                pcatch(executor::immediate(), reply));
}

void webapi2_client::set_session_params(const std::map<std::string, std::string>& params) {
  rec_lock lock(m_mutex);
  m_session_params = params;
  m_send_params = true;
}

std::string webapi2_client::get_session_token() {
  rec_lock lock(m_mutex);
  return option(m_session_params, "hs");
}

void webapi2_client::flush() {
  std::list<queued_request> batch;
  autotransport* transport = nullptr;
  long long channel = 0;
  {
    rec_lock lock(m_mutex);
    // The channel number doubles as state: -1 needs a connection, 0 is waiting for one, and above
    // 0 can send. Setting 0 under the lock keeps a second flush from connecting again; requests
    // stay queued meanwhile.
    if (m_channel == -1) {
      m_channel = 0;
      pcallm_(m_executor.as_executor(), refc_obj<webapi2_client>(this), &webapi2_client::connect);
      return;
    }
    if (m_channel == 0 || m_send_queue.empty()) return;
    batch.swap(m_send_queue);
    transport = m_transport;
    channel = m_channel;
    // While this flush sends, the handle must not be deleted under it.
    if (transport) ++m_sending;
  }
  if (!transport) {
    // The handle is already gone, so these calls are failed rather than left waiting.
    for (const queued_request& r : batch) m_calls.fail(r.id, exception("broken"));
    return;
  }
  for (queued_request& r : batch) {
    if (!m_api->autotransport_send(transport, channel, r.framed.get_ptr()))
      m_calls.fail(r.id, exception("broken"));
  }
  autotransport* retired = nullptr;
  {
    rec_lock lock(m_mutex);
    // The last flush to finish sending deletes a handle that release_transport() had to leave
    // behind.
    if (--m_sending == 0) retired = std::exchange(m_retired_transport, nullptr);
  }
  if (retired) m_api->autotransport_delete(retired);
}

qorjson::element webapi2_client::call_done(webapi2_client* self, const std::string& method,
                                           long long start_ms,
                                           const svar2<netbuf, exception>& outcome) {
  fmt_dbg log(self->m_log_area.c_str());
  log.fmt_verbose("call %1% took %2%ms", method, relative_time() - start_ms);
  qorjson::element result;
  const bool failed = outcome.which() == 2;
  if (failed) {
    log.fmt_verbose("error: %1%", outcome.get2().description());
  } else {
    netbuf payload = outcome.get1();
    // A reply that cannot be decoded fails the call and leaves the token.
    result.pop(payload, false);
    if (const qorjson::element* info = result.c_get("result.info"))
      log.fmt_verbose("info: %1%", info->to_javascript());
    if (const qorjson::element* server = result.c_get("result.server"))
      log.fmt_verbose("server: %1%", server->to_javascript());
  }

  bool changed = false;
  const std::string* token = nullptr;
  // Runs for a failed call as well, then with an empty result.
  webapi2::process_return_data(result, method, changed, token);
  if (changed) {
    // No token means it was cleared, which the sink sees as "".
    const std::string new_token = token ? *token : std::string();
    refc_obj<webapi2::i_sink> sink;
    {
      rec_lock lock(self->m_mutex);
      webapi2::process_return_data_hs(self->m_session_params, token);
      self->m_send_params = true;
      sink = self->m_sink;
    }
    log.log(0, "new session token");
    if (sink)
      notify_sink(self->m_log_area.c_str(), [&] { sink->on_weblogin(new_token); });
  }

  // Thrown only now, so that the token handling above also takes place for a failed call.
  if (failed) throw exception(outcome.get2());
  return result;
}

void webapi2_client::finish(const std::string& reason) {
  refc_obj<webapi2::i_sink> sink;
  {
    rec_lock lock(m_mutex);
    // Moving the sink out under the lock lets only the first caller report, whichever reason it
    // brings.
    sink = std::move(m_sink);
  }
  if (!sink) return;
  notify_sink(m_log_area.c_str(), [&] { sink->on_closed(exception(reason)); });
}

void webapi2_client::on_received(long long channel, const netbuf& bytes) {
  std::vector<netbuf> packets;
  autotransport* refused_transport = nullptr;
  bool refused = false;
  {
    rec_lock lock(m_mutex);
    if (channel <= 0 || channel != m_channel || m_receive_refused) return;
    m_receive.append(bytes);
    try {
      netbuf packet;
      // A partial frame stays in m_receive until later bytes complete it, and one delivery may
      // hold several frames.
      while (depacketize(&m_receive, packet, webapi2::max_reply_size)) {
        packets.push_back(std::move(packet));
      }
    } catch (const exception&) {
      // A frame that long is refused, and nothing after it can be framed.
      refused = m_receive_refused = true;
      m_receive.clear();
      refused_transport = m_transport;
    }
  }
  fmt_dbg log(m_log_area.c_str());
  // Packets cut before an oversized frame are still delivered, ahead of the disconnect.
  for (netbuf& packet : packets) {
    try {
      m_calls.received(packet);
    } catch (const exception& e) {
      log.fmt_verbose("reply dropped: %1%", e.description());
    }
  }
  if (refused) {
    log.log(0, "reply too large, connection given up");
    if (refused_transport) m_api->autotransport_disconnect(refused_transport);
  }
}

void webapi2_client::release_transport() {
  autotransport* transport = nullptr;
  {
    rec_lock lock(m_mutex);
    transport = std::exchange(m_transport, nullptr);
    // A flush is still using the handle outside the lock, so it is parked for that flush to
    // delete. m_transport is already null, so no new flush can pick it up.
    if (transport && m_sending > 0) {
      m_retired_transport = transport;
      transport = nullptr;
    }
  }
  if (transport) m_api->autotransport_delete(transport);
}

}  // namespace vopa
