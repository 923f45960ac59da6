// Bulk throughput of the relay stack's TLS layer: a client rptXYSSL sends
// 64 KiB pieces to a server rptXYSSL over in-memory lower transports, against
// mbed TLS driven directly with the same configuration, credentials, cipher
// suite and random source, two contexts wired back to back through memory
// buffers. Both handshakes run before the timed loop. After the runs the
// layer's throughput is printed as a share of the direct one (1 means no
// overhead). Credentials are made with the openssl command in a temp folder
// at start.
#include <benchmark/benchmark.h>
#include <mbedtls/ssl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "log/errlog.h"
#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "ratio_reporter.h"
#include "rpt/rpt_transport.h"
#include "tls/rpt_xyssl.h"
#include "tls/tls_pair.h"
#include "tls/xyssl_ctx.h"
#include "tls_bench_direct.h"

namespace {

using tls_bench::creds;
using tls_bench::direct_side;
using tls_bench::memory_end;

constexpr int send_size = 64 * 1024;

const std::string& payload() {
  static const std::string bytes(send_size, 'x');
  return bytes;
}

// --- The relay-stack layer -------------------------------------------------

using tls_test::wire;  // keeps what is sent to it until the loop moves it

// Counts the plaintext bytes that reach the top of the stack.
class counting_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf& data) override { bytes += data.size(); }
  void broken() override { ++broken_count; }
  void queue_empty() override {}

  int64_t bytes = 0;
  int broken_count = 0;
};

struct layer_end {
  vopa::object<counting_sink> sink{new counting_sink};
  vopa::object<wire> lower{new wire};
  vopa::object<vopa::xyssl_ctx> context;
  vopa::object<vopa::rptXYSSL> tls;

  layer_end(vopa::object<vopa::xyssl_ctx> ctx, bool server)
      : context(std::move(ctx)),
        tls(new vopa::rptXYSSL(vopa::object<rptTransportSink>(sink), context, server)) {}
  ~layer_end() { tls->disconnect(); }
};

// Moves bytes both ways until neither wire holds any.
bool pump(layer_end& a, layer_end& b) {
  for (int round = 0; round < 100; ++round) {
    vopa::netbuf to_b = a.lower->take();
    vopa::netbuf to_a = b.lower->take();
    if (to_a.empty() && to_b.empty()) return true;
    if (!to_b.empty()) b.tls->received(to_b);
    if (!to_a.empty()) a.tls->received(to_a);
  }
  return false;
}

void BM_LayerThroughput(benchmark::State& state) {
  auto& p = creds();
  vopa::object<vopa::xyssl_ctx> client_ctx(new vopa::xyssl_ctx);
  vopa::object<vopa::xyssl_ctx> server_ctx(new vopa::xyssl_ctx);
  client_ctx->use_trusted_ca(p.ca, "localhost");
  server_ctx->use_cert(p.cert, p.key);
  server_ctx->use_dh(p.text.dh);
  server_ctx->set_verify_peer(false);
  layer_end client(client_ctx, false), server(server_ctx, true);
  server.tls->start(vopa::object<rptTransport>(server.lower));
  client.tls->start(vopa::object<rptTransport>(client.lower));
  if (!pump(client, server) || client.sink->broken_count || server.sink->broken_count ||
      !client.tls->handshake_done() || !server.tls->handshake_done()) {
    state.SkipWithError("handshake failed");
    return;
  }
  state.SetLabel(mbedtls_ssl_get_ciphersuite(&client_ctx->connection()));

  const vopa::netbuf data = vopa::netbuf::from_string(payload());
  for (auto _ : state) {
    const int64_t before = server.sink->bytes;
    client.tls->send(data);
    server.tls->received(client.lower->take());
    if (server.sink->bytes - before != send_size) {
      state.SkipWithError("short delivery");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * send_size);
}

// --- mbed TLS driven directly ----------------------------------------------

void BM_DirectThroughput(benchmark::State& state) {
  auto& p = creds();
  memory_end c, s;
  c.peer = &s;
  s.peer = &c;
  direct_side client(MBEDTLS_SSL_IS_CLIENT, c), server(MBEDTLS_SSL_IS_SERVER, s);
  if (!configure_direct_pair(client, server, p) ||
      !direct_handshake(client, server)) {
    state.SkipWithError("handshake failed");
    return;
  }
  state.SetLabel(mbedtls_ssl_get_ciphersuite(&client.ssl));

  const auto* data = reinterpret_cast<const unsigned char*>(payload().data());
  std::vector<unsigned char> plain(send_size);
  for (auto _ : state) {
    for (int sent = 0; sent < send_size;) {
      const int r = mbedtls_ssl_write(&client.ssl, data + sent, send_size - sent);
      if (r <= 0) {
        state.SkipWithError("write failed");
        return;
      }
      sent += r;
    }
    int received = 0;
    for (;;) {
      const int r = mbedtls_ssl_read(&server.ssl, plain.data(), plain.size());
      if (r == MBEDTLS_ERR_SSL_WANT_READ) break;
      if (r <= 0) {
        state.SkipWithError("read failed");
        return;
      }
      received += r;
    }
    if (received != send_size) {
      state.SkipWithError("short delivery");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * send_size);
}

void discard_line(const char*, unsigned long) {}

BENCHMARK(BM_LayerThroughput);
BENCHMARK(BM_DirectThroughput);

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  // The layer logs its disconnects; keep the lines off the console.
  vopa::errlog::set_logline_callback_all(&discard_line);
  creds();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"rptXYSSL, 64 KiB sends", "BM_LayerThroughput", "BM_DirectThroughput",
                   ratio_reporter::by_throughput, 0.90}});
  benchmark::Shutdown();
  return 0;
}
