/*
 * Gives a caller a client that renews itself. call and get_session_token take the current
 * webapi2_client from proxy_sink, which makes one when it has none. That client reports back to
 * the same sink: a new token is kept as "hs", and on_closed drops the client, so the next call
 * builds another with the stored parameters. stop and set_session_params work only on a client
 * that already exists.
 */
#include "relay/webapi2_client_proxy.h"

#include "log/errlog.h"
#include "runtime/notify_sink.h"

namespace vopa {

namespace {

constexpr const char* log_area = "webapi2 proxy";

}  // namespace

webapi2_client_proxy::proxy_sink::proxy_sink(const std::map<std::string, std::string>& options)
    : m_options(options) {}

void webapi2_client_proxy::proxy_sink::on_connected() {}

void webapi2_client_proxy::proxy_sink::on_connect_options(
    const std::map<std::string, std::string>&) {
  on_connected();
}

void webapi2_client_proxy::proxy_sink::on_closed(const exception&) {
  refc_obj<webapi2_client> finished;
  {
    rec_lock lock(m_mutex);
    finished = std::move(m_client);
  }
  // The client may go with this reference; not under the mutex, since its
  // teardown may call back here.
}

void webapi2_client_proxy::proxy_sink::on_weblogin(const std::string& token) {
  rec_lock lock(m_mutex);
  if (token.empty())
    m_session_params.erase("hs");
  else
    m_session_params["hs"] = token;
}

refc_obj<webapi2_client> webapi2_client_proxy::proxy_sink::get_or_make() {
  rec_lock lock(m_mutex);
  if (!m_client) {
    // The client and this sink now refer to each other; the cycle ends when the client takes its
    // sink out on finishing and on_closed empties m_client.
    refc_obj<webapi2_client> client(new webapi2_client(m_options, refc_obj<webapi2::i_sink>(this)));
    // Given before the client is handed out, so that its first request can already carry the
    // stored token.
    if (!m_session_params.empty()) client->set_session_params(m_session_params);
    m_client = client;
  }
  return m_client;
}

refc_obj<webapi2_client> webapi2_client_proxy::proxy_sink::get() {
  rec_lock lock(m_mutex);
  if (!m_client) throw exception::function("get");
  return m_client;
}

void webapi2_client_proxy::proxy_sink::store_session_params(
    const std::map<std::string, std::string>& params) {
  rec_lock lock(m_mutex);
  // The whole map is replaced, so a token kept earlier is lost unless params has its own "hs".
  m_session_params = params;
  if (m_client) m_client->set_session_params(params);
}

webapi2_client_proxy::webapi2_client_proxy(const std::map<std::string, std::string>& options)
    : m_sink(new proxy_sink(options)) {}

webapi2_client_proxy::~webapi2_client_proxy() { stop(); }

void webapi2_client_proxy::stop() {
  notify_sink(log_area, [&] {
    refc_obj<webapi2_client> client;
    try {
      client = m_sink->get();
    } catch (const exception&) {
      return;  // no current client: nothing to stop
    }
    // Runs without the sink's mutex and on a local reference, because finishing calls on_closed,
    // which drops the sink's reference.
    client->stop();
  });
}

void webapi2_client_proxy::set_session_params(const std::map<std::string, std::string>& params) {
  notify_sink(log_area, [&] { m_sink->store_session_params(params); });
}

fut<qorjson::element> webapi2_client_proxy::call(const std::string& method,
                                                 const qorjson::element& params) {
  return m_sink->get_or_make()->call_int(method, params, false);
}

std::string webapi2_client_proxy::get_session_token() {
  return m_sink->get_or_make()->get_session_token();
}

}  // namespace vopa
