// The relay's replies in the GET/POST tunnel. The input is read twice:
// - as the answers to the tunnel's first GET through a web proxy, on
//   consecutive connections (tunnel_handshake_fuzz.h), with challenges
//   answered and the takeover step that reads the body's length and the
//   "Server" field; the body then passes the GET body reader;
// - as the answer to a POST, read for its status.
// Delivered whole and in pieces of 1, 2, 3, ... bytes, both readings give the
// same outcome; the tunnel's bytes are exactly those after the accepted
// response, and the body is their first bytes up to the announced length,
// nothing after it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ignoring_connect_sink.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "tunnel/httpt_getpost_replies.h"
#include "tunnel/httpt_getpost_tunnel.h"
#include "tunnel_handshake_fuzz.h"

namespace {

struct get_outcome {
  tunnel_fuzz::handshake_outcome handshake;
  long long length = 0;
  std::string relay;  // where later requests go: host and load-balancer number
  std::string body;
  bool body_complete = false;
  bool operator==(const get_outcome&) const = default;
};

get_outcome read_get(std::string_view input, bool pieces) {
  get_outcome o;
  const std::unique_ptr<vopa::c_http_getpost_context> context = vopa::make_getpost_first_context(
      5000, "relay.example.com", "proxy.example.net:3128", "relay.example.com", {}, {});
  o.handshake = tunnel_fuzz::run_handshake(
      context->request, context->host, context->port, context->via_proxy, input, pieces,
      [&](vopa::httpt_auth_engine& engine) {
        vopa_httpt_netmt_tun_cpp::httpt_finish_connect(
            context.get(), &engine, vopa::refc_obj<vopa::i_netmt_connect_sink>(new tunnel_fuzz::ignoring_connect_sink));
        o.length = *context->length;
        vopa::c_http_getpost_context later(*context);
        vopa::update_getpost_target(later, engine.get_response());
        o.relay = later.target_host + " " + std::to_string(later.lb);
      });
  if (!o.handshake.accepted) return o;

  vopa::httpt_get_body body(o.length);
  auto take = [&](const uint8_t* p, std::size_t n) {
    if (o.body_complete) return;
    vopa::netbuf data = vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n));
    o.body_complete = body.take(data);
    o.body += data.to_string();
  };
  const std::string& tunnel = o.handshake.tunnel;
  const auto* bytes = reinterpret_cast<const uint8_t*>(tunnel.data());
  if (pieces) {
    qor::fuzz::for_each_piece(bytes, tunnel.size(), take);
  } else if (!tunnel.empty()) {
    take(bytes, tunnel.size());
  }
  return o;
}

struct post_outcome {
  bool complete = false;
  bool accepted = false;
  std::string code;
  bool operator==(const post_outcome&) const = default;
};

post_outcome read_post(const uint8_t* data, std::size_t size, bool pieces) {
  vopa::httpt_post_status status;
  post_outcome o;
  auto take = [&](const uint8_t* p, std::size_t n) {
    if (!o.complete)
      o.complete = status.take(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n)));
  };
  if (pieces) {
    qor::fuzz::for_each_piece(data, size, take);
  } else if (size > 0) {
    take(data, size);
  }
  o.accepted = status.accepted();
  o.code = status.code();
  return o;
}

bool three_digits_or_unreadable(const std::string& code) {
  if (code == "unreadable") return true;
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const get_outcome get = read_get(input, false);
  if (!(get == read_get(input, true))) __builtin_trap();
  if (!tunnel_fuzz::tunnel_is_input_suffix(get.handshake, input)) __builtin_trap();
  if (get.handshake.accepted) {
    if (get.length < 1) __builtin_trap();
    const std::string& tunnel = get.handshake.tunnel;
    const auto expected = static_cast<std::size_t>(std::min<long long>(get.length, static_cast<long long>(tunnel.size())));
    if (get.body != tunnel.substr(0, expected)) __builtin_trap();
    if (get.body_complete != (static_cast<long long>(tunnel.size()) >= get.length)) __builtin_trap();
  }

  const post_outcome post = read_post(data, size, false);
  if (!(post == read_post(data, size, true))) __builtin_trap();
  if (post.complete != (size >= static_cast<size_t>(vopa::httpt_post_status::status_bytes))) __builtin_trap();
  if (post.accepted && !post.complete) __builtin_trap();
  if (!three_digits_or_unreadable(post.code)) __builtin_trap();
  return 0;
}
