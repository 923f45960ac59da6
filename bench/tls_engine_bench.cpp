// Full handshakes (DHE-RSA, 2048-bit key and ffdhe2048, client verifying
// the server) of two engines wired back to back in memory, against mbed TLS
// driven directly with the same configuration, credentials and random
// source. After the runs the engine's time is printed as a ratio of the
// direct one (1 means no overhead). Credentials are made with the openssl
// command in a temp folder at start.
#include <benchmark/benchmark.h>
#include <mbedtls/dhm.h>
#include <mbedtls/ssl.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/errlog.h"
#include "base/init.h"
#include "crypto/random_bytes.h"
#include "ratio_reporter.h"
#include "tls_bench_credentials.h"
#include "tls/xyssl.h"

namespace {

using tls_bench::creds;

struct memory_end {
  std::string inbox;
  memory_end* peer = nullptr;
  static int send(void* self, const unsigned char* data, size_t length) {
    static_cast<memory_end*>(self)->peer->inbox.append(reinterpret_cast<const char*>(data),
                                                       length);
    return static_cast<int>(length);
  }
  static int receive(void* self, unsigned char* out, size_t length) {
    memory_end* end = static_cast<memory_end*>(self);
    if (end->inbox.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
    size_t n = std::min(length, end->inbox.size());
    std::memcpy(out, end->inbox.data(), n);
    end->inbox.erase(0, n);
    return static_cast<int>(n);
  }
};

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

// The same settings as the engine's default configuration.
const mbedtls_x509_crt_profile profile = {0x1F8, 0x0FFFFFFF, 0x0FFFFFFF, 1024};
const int suites[] = {0x39, 0x35, 0x33, 0x2F, 0x05, 0x04, 0x16, 0x0A, 0};

struct direct_side {
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  direct_side(int endpoint, memory_end& end) {
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_defaults(&conf, endpoint, MBEDTLS_SSL_TRANSPORT_STREAM,
                                MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_conf_session_tickets(&conf, 1);
    mbedtls_ssl_conf_cert_profile(&conf, &profile);
    mbedtls_ssl_conf_dhm_min_bitlen(&conf, 512);
    mbedtls_ssl_conf_rng(&conf, &riro::rnd_f_v, nullptr);
    mbedtls_ssl_conf_ciphersuites(&conf, suites);
    mbedtls_ssl_set_bio(&ssl, &end, &memory_end::send, &memory_end::receive, nullptr);
  }
  ~direct_side() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
  }
};

void direct_handshake(benchmark::State& state) {
  auto& p = creds();
  for (auto _ : state) {
    memory_end c, s;
    c.peer = &s;
    s.peer = &c;
    direct_side client(MBEDTLS_SSL_IS_CLIENT, c), server(MBEDTLS_SSL_IS_SERVER, s);
    mbedtls_ssl_conf_authmode(&client.conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&client.conf, &p.ca->chain(), nullptr);
    mbedtls_ssl_conf_authmode(&server.conf, MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_conf_own_cert(&server.conf, &p.cert->chain(), &p.key->key());
    mbedtls_dhm_context dhm;
    mbedtls_dhm_init(&dhm);
    mbedtls_dhm_parse_dhm(&dhm, reinterpret_cast<const unsigned char*>(creds().text.dh.c_str()),
                          creds().text.dh.size() + 1);
    mbedtls_ssl_conf_dh_param_ctx(&server.conf, &dhm);
    mbedtls_dhm_free(&dhm);
    mbedtls_ssl_setup(&client.ssl, &client.conf);
    mbedtls_ssl_setup(&server.ssl, &server.conf);
    mbedtls_ssl_set_hostname(&client.ssl, "localhost");
    bool client_done = false, server_done = false;
    while (!(client_done && server_done)) {
      if (!client_done) {
        int r = mbedtls_ssl_handshake(&client.ssl);
        if (r != 0 && r != MBEDTLS_ERR_SSL_WANT_READ) state.SkipWithError("client failed");
        client_done = r == 0;
      }
      if (!server_done) {
        int r = mbedtls_ssl_handshake(&server.ssl);
        if (r != 0 && r != MBEDTLS_ERR_SSL_WANT_READ) state.SkipWithError("server failed");
        server_done = r == 0;
      }
      if (state.error_occurred()) return;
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

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("engine / direct mbed TLS handshake time: %.3f\n",
              reporter.ratio("engine_handshake", "direct_handshake"));
  benchmark::Shutdown();
  return 0;
}
