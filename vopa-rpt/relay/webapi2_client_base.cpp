/*
 * Passes each call of the client interface to one webapi2_client, made in the constructor and held
 * until destruction. That client is not replaced here, so once it has finished, call throws its
 * function exception "call_int".
 */
#include "relay/webapi2_client_base.h"

#include "runtime/notify_sink.h"

namespace vopa {

webapi2_client_base::webapi2_client_base(const std::map<std::string, std::string>& options,
                                         refc_obj<webapi2::i_sink> sink)
    : m_client(new webapi2_client(options, std::move(sink))) {}

webapi2_client_base::~webapi2_client_base() {
  // The teardown posted by stop holds its own reference, so the client can outlive this object.
  notify_sink(m_client->log_area().c_str(), [&] { m_client->stop(); });
}

void webapi2_client_base::stop() { m_client->stop(); }

void webapi2_client_base::set_session_params(const std::map<std::string, std::string>& params) {
  m_client->set_session_params(params);
}

fut<qorjson::element> webapi2_client_base::call(const std::string& method,
                                                const qorjson::element& params) {
  return m_client->call_int(method, params, false);
}

std::string webapi2_client_base::get_session_token() { return m_client->get_session_token(); }

}  // namespace vopa
