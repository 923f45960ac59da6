// Throughput of each way to the relay, on loopback, against the direct TCP
// transport in this binary: 16 MiB per iteration between the client's
// transport and the relay stand-in of tools/relay, in each direction.
//
// The ways: direct TCP (the baseline), TLS over TCP, a CONNECT tunnel through
// a real squid (no authentication) with TLS over it, the WebSocket tunnel and
// the GET/POST tunnel.
//
// To the relay: 64 KiB sends, at most 4 MiB unwritten (tracked through the
// handled tokens); the stand-in's handler counts what arrives and answers one
// byte for every 16 MiB, which ends the iteration. From the relay: the client
// sends one byte and the handler answers with 16 MiB, counted by the client's
// sink. Connecting is not timed.
//
// The GET/POST tunnel pauses 50 to 99 ms before each new request and a POST
// carries at most 999999 bytes, so its upload pays about twenty pauses per
// iteration. The stand-in announces GET bodies of 16 MiB: a download
// iteration takes one GET, and the pause before the next.
//
// After the runs each way's throughput is printed with its share of direct
// TCP's in the same direction.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "tls/netmt_fake_ssl.h"
#include "net/netmt_transport.h"
#include "net/tcp_connect.h"
#include "ratio_reporter.h"
#include "support/proxy_fixture.h"
#include "support/relay_test_state.h"
#include "tools/relay/relay_standin.h"
#include "transport_harness.h"
#include "tunnel/http_proxy_tunnel.h"
#include "tunnel/httpt_getpost_tunnel.h"
#include "tunnel/wstun.h"

namespace {

using vopa::netbuf;
using vopa::refc_obj;

constexpr long long bytes_per_iteration = 16ll << 20;
constexpr int send_size = 64 << 10;
constexpr int window_sends = 64;  // 4 MiB unwritten at most
constexpr long long timeout_ms = 10000;

enum class direction { to_relay, from_relay };

// The relay's end of one stream: counts and acknowledges what the client
// sends, or answers each byte it sends with 16 MiB.
class bench_handler : public standin::stream_handler {
 public:
  explicit bench_handler(direction d) : m_direction(d) {}

  void received(standin::tunnel_stream& stream, std::string_view bytes) override {
    if (m_direction == direction::from_relay) {
      for (std::size_t n = 0; n < bytes.size(); ++n) stream.send(payload());
      return;
    }
    for (m_pending += static_cast<long long>(bytes.size()); m_pending >= bytes_per_iteration;
         m_pending -= bytes_per_iteration)
      stream.send("k");
  }

 private:
  static const std::string& payload() {
    static const std::string bytes(bytes_per_iteration, 'r');
    return bytes;
  }

  const direction m_direction;
  long long m_pending = 0;  // bytes since the last acknowledgement
};

// What the benchmarks connect to: a stand-in for each direction (each also
// speaking TLS on its one port) and squid, started on first use since it
// takes seconds to start and to stop.
class far_ends {
 public:
  far_ends() : m_to_relay(options(direction::to_relay)), m_from_relay(options(direction::from_relay)) {}

  standin::relay_standin& relay(direction d) { return d == direction::to_relay ? m_to_relay : m_from_relay; }
  const qor_test::proxy_server& squid() {
    if (!m_squid) m_squid.emplace();
    return *m_squid;
  }

 private:
  static standin::relay_standin_options options(direction d) {
    standin::relay_standin_options options;
    options.credentials = qor_test::relay_test_credentials();
    options.handlers = [d] { return std::make_shared<bench_handler>(d); };
    options.answer.get_body_bytes = bytes_per_iteration;
    return options;
  }

  standin::relay_standin m_to_relay;
  standin::relay_standin m_from_relay;
  std::optional<qor_test::proxy_server> m_squid;
};

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

// One way to the relay: how to open it, and its goal as a share of direct
// TCP's throughput (0: none).
struct route {
  const char* name;
  const char* label;
  double goal;
  std::function<void(far_ends&, standin::relay_standin&, refc_obj<vopa::i_netmt_connect_sink>)> open;
};

const std::vector<route>& routes() {
  static const std::vector<route> all = {
      {"tcp", "direct TCP", 0,
       [](far_ends&, standin::relay_standin& relay, refc_obj<vopa::i_netmt_connect_sink> sink) {
         vopa::tcp_connect(sink, "127.0.0.1", relay.port());
       }},
      {"tls", "TLS over TCP", 0,
       [](far_ends&, standin::relay_standin& relay, refc_obj<vopa::i_netmt_connect_sink> sink) {
         vopa::tcp_connect(vopa::netmt_fake_ssl_if_available(sink), "127.0.0.1", relay.port());
       }},
      {"connect_tls", "CONNECT (squid) + TLS", 0.50,
       [](far_ends& ends, standin::relay_standin& relay, refc_obj<vopa::i_netmt_connect_sink> sink) {
         vopa::https_proxy_netmt(timeout_ms, sink, at(relay.port()), ends.squid().address(), {}, {});
       }},
      {"websocket", "WebSocket tunnel", 0.50,
       [](far_ends&, standin::relay_standin& relay, refc_obj<vopa::i_netmt_connect_sink> sink) {
         vopa::wstun_netmt(timeout_ms, sink, at(relay.port()), false, {}, {});
       }},
      {"getpost", "GET/POST tunnel", 0.10,
       [](far_ends&, standin::relay_standin& relay, refc_obj<vopa::i_netmt_connect_sink> sink) {
         vopa::httpt_netmt(timeout_ms, sink, at(relay.port()), "127.0.0.1", {}, {});
       }},
  };
  return all;
}

const char* benchmark_prefix(direction d) { return d == direction::to_relay ? "BM_ToRelay/" : "BM_FromRelay/"; }

void measure(benchmark::State& state, far_ends& ends, const route& way, direction d) {
  byte_counter arrived;
  const refc_obj<function_sink> sink = counting_sink(arrived);
  standin::relay_standin& relay = ends.relay(d);
  const refc_obj<vopa::i_netmt_transport> transport = connect_and_wait(
      [&](refc_obj<vopa::i_netmt_connect_sink> connect) { way.open(ends, relay, connect); }, sink);

  long long iterations = 0;
  if (d == direction::to_relay) {
    const netbuf piece = netbuf::from_string(std::string(send_size, 'c'));
    send_window window(window_sends);
    for (auto _ : state) {
      for (long long sent = 0; sent < bytes_per_iteration; sent += send_size) window.send(*transport, piece);
      arrived.wait_for(++iterations);  // the relay's one-byte acknowledgement
    }
  } else {
    for (auto _ : state) {
      netbuf request = netbuf::from_string("g");
      transport->send(request);
      arrived.wait_for(++iterations * bytes_per_iteration);
    }
  }
  state.SetBytesProcessed(iterations * bytes_per_iteration);
  transport->disconnect();
  sink->closed.wait();  // the sink counts into this frame
}

void register_benchmarks(far_ends& ends) {
  for (const route& way : routes())
    for (const direction d : {direction::to_relay, direction::from_relay}) {
      const std::string name = benchmark_prefix(d) + std::string(way.name);
      // Real time: loopback timings swing with the scheduler's placement of
      // the threads.
      benchmark::RegisterBenchmark(name.c_str(), measure, std::ref(ends), std::cref(way), d)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
}

// Each way's throughput, then its share of direct TCP's in the same
// direction.
void print_figures(const ratio_reporter& reporter) {
  std::vector<ratio_reporter::comparison> comparisons;
  for (const direction d : {direction::to_relay, direction::from_relay}) {
    const char* towards = d == direction::to_relay ? "to" : "from";
    std::printf("16 MiB %s the relay stand-in:\n", towards);
    const std::string baseline = benchmark_prefix(d) + std::string(routes().front().name);
    for (const route& way : routes()) {
      const std::string name = benchmark_prefix(d) + std::string(way.name);
      const auto time = reporter.times().find(name);
      if (time == reporter.times().end()) continue;
      std::printf("  %-22s %8.1f MiB/s\n", way.label,
                  (bytes_per_iteration >> 20) * 1000.0 / time->second);
      if (name != baseline)
        comparisons.push_back({std::string(way.label) + " " + towards + " relay", name, baseline,
                               ratio_reporter::by_throughput, way.goal});
    }
  }
  reporter.print(comparisons);
}

void discard_line(const char*, unsigned long) {}

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  // Every connection logs its set-up and its end; keep the lines off the
  // console.
  vopa::errlog::set_logline_callback_all(&discard_line);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  far_ends ends;
  register_benchmarks(ends);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_figures(reporter);
  benchmark::Shutdown();
  return 0;
}
