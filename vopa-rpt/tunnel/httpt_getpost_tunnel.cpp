#include "tunnel/httpt_getpost_tunnel.h"

#include <memory>
#include <utility>

#include "base/exception.h"
#include "tunnel/httpt_getpost_session.h"

namespace vopa_httpt_netmt_tun_cpp {

using namespace vopa;

refc_obj<i_netmt_connect_sink> httpt_finish_connect(c_http_getpost_context* context, httpt_auth_engine* auth,
                                                    refc_obj<i_netmt_connect_sink> sink) {
  const riro::http& response = auth->get_response();
  if (context->length) {
    const long long length = response.content_length();
    *context->length = length;
    // Without a length the end of the body is unknown.
    if (length < 1) throw exception::function("httpt_finish_connect");
  } else if (auth->get_request().get_field("Content-Length") != context->request.get_field("Content-Length")) {
    // The proxy accepted the empty probe that draws its challenge: that
    // request carried no body, so ours would reach it as a new request.
    throw exception::function("httpt_finish_connect");
  }
  if (!context->first) return sink;

  // Later connections cannot ask for credentials; they reuse the session
  // authenticator's.
  auto get = std::make_unique<c_http_getpost_context>(*context);
  get->password = {};
  get->first = false;
  get->length.reset();
  update_getpost_target(*get, response);
  auto post = std::make_unique<c_http_getpost_context>(make_getpost_post_context(*get));
  return refc_obj<i_netmt_connect_sink>(new c_http_getpost_session::start_session(
      std::make_unique<httpt_auth_engine>(*auth), std::move(get), std::move(post), *context->length,
      std::move(sink)));
}

}  // namespace vopa_httpt_netmt_tun_cpp

namespace vopa {

void httpt_proxy_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                       const std::string& proxy, const std::string& original,
                       refc_obj<httpt_auth_engine::i_httpt_password> password,
                       refc_obj<i_netmt_connection_settings> settings) {
  // The outcome goes to sink in every case, also when nothing could start.
  try {
    httpt_getpost_connection::start(
        make_getpost_first_context(timeout, target, proxy, original, std::move(password), std::move(settings)),
        sink);
  } catch (const exception& e) {
    sink->failed(e);
  }
}

void httpt_netmt(long long timeout, refc_obj<i_netmt_connect_sink> sink, const std::string& target,
                 const std::string& original, refc_obj<httpt_auth_engine::i_httpt_password> password,
                 refc_obj<i_netmt_connection_settings> settings) {
  httpt_proxy_netmt(timeout, std::move(sink), target, std::string(), original, std::move(password),
                    std::move(settings));
}

}  // namespace vopa
