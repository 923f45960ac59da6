// The relay's answer to the WebSocket tunnel's upgrade request (a fixed
// key, so that seeds can carry its accept value), on consecutive
// connections (tunnel_handshake_fuzz.h): delivered whole and in pieces of
// 1, 2, 3, ... bytes they give the same outcome; only a 101 whose
// "Upgrade", "Connection" and "Sec-WebSocket-Accept" fit the request opens
// the tunnel, a straight connection never answers a proxy's challenge, and
// the tunnel's bytes are exactly those after the accepted response.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "http/http_header.h"
#include "ignoring_connect_sink.h"
#include "support/fuzz/fuzz_runtime.h"
#include "tunnel/wstun.h"
#include "tunnel_handshake_fuzz.h"

namespace {

// The key and accept value of RFC 6455's example.
constexpr const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

vopa::c_http_connection_context upgrade_context() {
  vopa::c_http_connection_context context;
  context.timeout = 5000;
  context.host = "relay.example.com";
  context.port = 80;
  context.via_proxy = false;
  riro::http& request = context.request;
  request = riro::get_http_request("GET", "/webaccess/wstun", 1, 1);
  request.set_field("Connection", "keep-alive, Upgrade");
  request.set_field("Host", "relay.example.com");
  request.set_field("Sec-WebSocket-Key", key);
  request.set_field("Sec-WebSocket-Version", "13");
  request.set_field("Upgrade", "websocket");
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vopa::c_http_connection_context context = upgrade_context();
  auto run = [&](bool pieces) {
    return tunnel_fuzz::run_handshake(
        context.request, context.host, context.port, context.via_proxy, input, pieces,
        [&](vopa::httpt_auth_engine& engine) {
          vopa_httpt_netmt_tun_cpp::wstun_finish_connect(
              &context, &engine, vopa::refc_obj<vopa::i_netmt_connect_sink>(new tunnel_fuzz::ignoring_connect_sink));
        });
  };
  const tunnel_fuzz::handshake_outcome whole = run(false);
  if (!(whole == run(true))) __builtin_trap();
  if (whole.accepted && whole.status != 101) __builtin_trap();
  if (whole.writes > whole.connections) __builtin_trap();  // no credentials went out
  if (!tunnel_fuzz::tunnel_is_input_suffix(whole, input)) __builtin_trap();
  return 0;
}
