// A web proxy's answers to the CONNECT that opens the proxy tunnel, on
// consecutive connections (tunnel_handshake_fuzz.h), with challenges
// answered: the connections delivered whole and in pieces of 1, 2, 3, ...
// bytes give the same codes, requests and outcome; only a 200 opens the
// tunnel, and the tunnel's bytes are exactly those after the accepted
// response (its head and any body it announced).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "support/fuzz/fuzz_runtime.h"
#include "tunnel/http_proxy_tunnel.h"
#include "tunnel_handshake_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::unique_ptr<vopa::c_http_connection_context> context =
      vopa::make_connect_context(5000, "relay.example.com:443", "proxy.example.net:3128", {}, {});
  auto run = [&](bool pieces) {
    return tunnel_fuzz::run_handshake(context->request, context->host, context->port, context->via_proxy, input,
                                      pieces, [](vopa::httpt_auth_engine&) {});
  };
  const tunnel_fuzz::handshake_outcome whole = run(false);
  if (!(whole == run(true))) __builtin_trap();
  if (whole.accepted && whole.status != 200) __builtin_trap();
  if (!tunnel_fuzz::tunnel_is_input_suffix(whole, input)) __builtin_trap();
  return 0;
}
