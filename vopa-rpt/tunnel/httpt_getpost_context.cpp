/*
 * Fills in where a tunnel request connects to and what it says. make_getpost_first_context turns
 * the caller's address strings into a context, and prepare_getpost_context derives the connection
 * address, URL, Host and Cookie from target_host, target_port, lb and session_id. The derived
 * values do not follow by themselves, so whoever changes a source field must prepare the context
 * again, as update_getpost_target does.
 */
#include "tunnel/httpt_getpost_context.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "http/cgi_params.h"
#include "http/url.h"
#include "conn/relay_target.h"
#include "crypto/random_bytes.h"
#include "net/hostport.h"
#include "text/hex.h"

namespace vopa {

std::unique_ptr<c_http_getpost_context> make_getpost_first_context(
    long long timeout, const std::string& target, const std::string& proxy, const std::string& original,
    refc_obj<httpt_auth_engine::i_httpt_password> password, refc_obj<i_netmt_connection_settings> settings) {
  auto context = std::make_unique<c_http_getpost_context>();
  context->timeout = timeout;
  context->password = std::move(password);
  context->settings = std::move(settings);
  context->has_proxy = !proxy.empty();
  // Only a configured proxy may ask for proxy credentials.
  context->via_proxy = context->has_proxy;
  hostport relay = hostport::parse(target, 80);
  context->target_host = relay.host;
  // Port 80 is kept as 0, the form handed to the URL, and prepare_getpost_context turns it back
  // into 80 for connecting: "relay" and "relay:80" both give 0, "relay:8443" gives 8443.
  context->target_port = relay.port == 80 ? 0 : relay.port;
  if (context->has_proxy) {
    hostport at = hostport::parse(proxy, 8080);
    context->host = at.host;
    context->port = at.port;
  }
  context->first = true;
  context->length = std::make_shared<long long>(0);
  context->original = original;
  context->session_id = make_getpost_session_id();
  context->request = riro::get_http_request("GET", "", 1, 1);
  context->request.set_field("User-Agent", "QOR");
  context->request.set_field("Connection", "keep-alive");
  // The bodies are live data: a caching proxy must neither answer a GET from
  // its cache nor keep its answer.
  context->request.set_field("Cache-Control", "no-cache");
  context->request.set_field("Pragma", "no-cache");
  // Comes last because it reads the proxy flag, the relay address and the session id set above.
  prepare_getpost_context(*context);
  return context;
}

std::string make_getpost_session_id() {
  char bytes[16];
  riro::crypto_random_bytes(bytes, sizeof bytes, false);
  std::uint64_t high, low;
  // Byte order does not matter, as the bytes are random. All zero bits give "00", all one bits two
  // numbers of 20 digits.
  std::memcpy(&high, bytes, sizeof high);
  std::memcpy(&low, bytes + 8, sizeof low);
  return std::to_string(high) + std::to_string(low);
}

// The id "12" makes the query "id=12" and so the path "/webaccess/69643d3132".
std::string getpost_path(const std::string& session_id) {
  return "/webaccess/" + riro::hexcode(cgi_get_param({{"id", session_id}}, urlencode_unreserved));
}

void prepare_getpost_context(c_http_getpost_context& context) {
  if (!context.has_proxy) {
    context.host = context.target_host;
    context.port = context.target_port == 0 ? 80 : context.target_port;
  }
  url relay;
  relay.protocol = "http";
  relay.host = context.target_host;
  relay.port = static_cast<unsigned int>(context.target_port);
  relay.path = getpost_path(context.session_id);
  context.request.target =
      context.has_proxy ? relay.as_string(urlencode_unreserved) : relay.get_http_path(urlencode_unreserved);
  context.request.set_field("Host", relay.get_http_host());
  // A context can be prepared more than once, so a cookie from an earlier load-balancer number has
  // to be removed.
  if (context.lb != no_lb_server)
    context.request.set_field("Cookie", "TVLBF=" + std::to_string(context.lb));
  else
    context.request.erase_field("Cookie");
}

c_http_getpost_context make_getpost_post_context(const c_http_getpost_context& get) {
  // The copy shares the length pointer, so the caller must have cleared it: httpt_finish_connect
  // takes a context that has one for a GET.
  c_http_getpost_context post = get;
  post.request.method = "POST";
  post.request.set_field("Content-Type", "application/octet-stream");
  post.request.set_field("Cache-Control", "private,max-age=0");
  // "Cache-Control" already keeps the POST out of caches.
  post.request.erase_field("Pragma");
  return post;
}

bool update_getpost_target(c_http_getpost_context& context, const riro::http& response) {
  std::pair<std::string, int> target(context.target_host, context.lb);
  const std::string current = context.target_host;
  set_target_opts opts;
  opts.keep_address = &current;
  if (!set_target(target, context.original, response, &opts)) return false;
  context.target_host = target.first;
  context.lb = target.second;
  prepare_getpost_context(context);
  return true;
}

}  // namespace vopa
