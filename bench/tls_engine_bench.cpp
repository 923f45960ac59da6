// Full handshakes (DHE-RSA, 2048-bit key and ffdhe2048, client verifying
// the server) of two engines wired back to back in memory, against mbed TLS
// driven directly with the same configuration, credentials and random
// source. After the runs the engine's time is printed as a ratio of the
// direct one (1 means no overhead). Credentials are made with the openssl
// command in a temp folder at start.
#include <benchmark/benchmark.h>
#include <mbedtls/ssl.h>


#include "log/errlog.h"
#include "startup/init.h"
#include "ratio_reporter.h"
#include "tls/xyssl.h"
#include "tls_bench_direct.h"

namespace {

using tls_bench::creds;
using tls_bench::direct_side;
using tls_bench::memory_end;

void engine_handshake(benchmark::State& state) {
  auto& p = creds();
  for (auto _ : state) {
    vopa::object<vopa::xyssl_ctx> client_ctx(new vopa::xyssl_ctx);
    vopa::object<vopa::xyssl_ctx> server_ctx(new vopa::xyssl_ctx);
    client_ctx->use_trusted_ca(p.ca, "localhost");
    server_ctx->use_cert(p.cert, p.key);
    server_ctx->use_dh(creds().text.dh);
    server_ctx->set_verify_peer(false);
    memory_end c, s;
    c.peer = &s;
    s.peer = &c;
    mbedtls_ssl_set_bio(&client_ctx->connection(), &c, &memory_end::send, &memory_end::receive,
                        nullptr);
    mbedtls_ssl_set_bio(&server_ctx->connection(), &s, &memory_end::send, &memory_end::receive,
                        nullptr);
    vopa::xyssl client(client_ctx), server(server_ctx);
    bool client_done = false, server_done = false;
    while (!(client_done && server_done)) {
      if (!client_done) client_done = client.connect();
      if (!server_done) server_done = server.accept();
    }
  }
}

void direct_handshake(benchmark::State& state) {
  auto& p = creds();
  for (auto _ : state) {
    memory_end c, s;
    c.peer = &s;
    s.peer = &c;
    direct_side client(MBEDTLS_SSL_IS_CLIENT, c), server(MBEDTLS_SSL_IS_SERVER, s);
    if (!configure_direct_pair(client, server, p) || !tls_bench::direct_handshake(client, server)) {
      state.SkipWithError("handshake failed");
      return;
    }
  }
}

void discard_line(const char*, unsigned long) {}

}  // namespace

BENCHMARK(engine_handshake)->Unit(benchmark::kMillisecond);
BENCHMARK(direct_handshake)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  // The engine logs every completed handshake; keep the lines off the console.
  vopa::errlog::set_logline_callback_all(&discard_line);
  creds();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"engine handshake", "engine_handshake", "direct_handshake"}});
  benchmark::Shutdown();
  return 0;
}
