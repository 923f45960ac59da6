// The relay multiplexer's channels against the direct connections a user
// would otherwise open, all to the relay stand-in in this process on
// loopback (its echo service behind the multiplexer, its raw echo
// otherwise):
// - throughput of a TLS channel against a direct TLS connection
//   ("https-direct"), 1 MiB in 64 KiB sends echoed back;
// - throughput of a plain channel against a direct TCP connection;
// - a 1-byte round trip on a TLS channel against one on a direct TLS
//   connection.
// Connections are made before the timed loops; the ratios are printed at
// the end (1 means no overhead).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "log/errlog.h"
#include "mux/rpt_mux.h"
#include "ratio_reporter.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "support/relay_test_state.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/test_services.h"
#include "transport/auto_transport.h"
#include "transport_harness.h"

namespace {

constexpr int piece_size = 64 * 1024;
constexpr int pieces = 16;

void discard_line(const char*, unsigned long) {}

class counting_transport_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf& data) override { counter.add(data.size()); }
  void broken() override {}
  void queue_empty() override {}
  byte_counter counter;
};

class counting_mux_sink : public vopa::rptMuxSink {
 public:
  void queue_empty() override {}
  void broken() override {}
  void received(long long, vopa::netbuf& data) override { counter.add(data.size()); }
  void channel_error(long long, std::string) override {}
  void channel_closed(long long) override {}
  void pong(const vopa::netbuf&) override {}
  void traffic(long long, long long) override {}
  bool service_address(const std::string&, const std::string&) override { return false; }
  byte_counter counter;
};

// The stand-in, with settings and a keychain of its own for the grid keys.
struct relay_world {
  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
  standin::relay_standin relay{options()};

  static standin::relay_standin_options options() {
    standin::relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    standin::mux_settings mux;
    mux.services = standin::test_services();
    made.mux = mux;
    made.keep_requests = false;
    return made;
  }
};

relay_world& world() {
  static relay_world* w = new relay_world;  // lives until the process ends
  return *w;
}

vopa::object<rptTransport> connect(const std::string& method, vopa::object<rptTransportSink> sink) {
  std::map<std::string, std::string> options{
      {"connect", "127.0.0.1:" + std::to_string(world().relay.port())},
      {"force", method},
      {"original", "relay.test"},
      {"noreadopt", "1"}};
  std::string last_success;
  vopa::AutoTransport selection(options, last_success);
  vopa::object<rptTransport> transport =
      selection.get_next(sink, false, 10, nullptr, nullptr, nullptr);
  if (!transport) die("connect");
  return transport;
}

// Sends through a direct connection or a multiplexer channel.
struct direct_link {
  vopa::object<counting_transport_sink> sink{new counting_transport_sink};
  vopa::object<rptTransport> transport;
  explicit direct_link(const std::string& method)
      : transport(connect(method, vopa::object<rptTransportSink>(sink))) {}
  ~direct_link() { transport->disconnect(); }
  void send(const vopa::netbuf& data) { transport->send(data); }
  byte_counter& counter() { return sink->counter; }
};

struct mux_link {
  vopa::object<counting_mux_sink> sink{new counting_mux_sink};
  vopa::object<vopa::rptMux> mux;
  long long channel = 0;
  explicit mux_link(bool tls)
      : mux(new vopa::rptMux(vopa::object<vopa::rptMuxSink>(sink), "relay.test", "127.0.0.1", "",
                             "", riro::CurrentUser, "")) {
    mux->start_and_wait(connect("direct", vopa::object<rptTransportSink>(mux)), 10);
    channel = mux->open_channel("TEST_ECHO", tls);
  }
  ~mux_link() { mux->disconnect(); }
  void send(const vopa::netbuf& data) { mux->send(channel, data, false); }
  byte_counter& counter() { return sink->counter; }
};

template <class Link>
void throughput(benchmark::State& state, Link& link) {
  const vopa::netbuf piece = vopa::netbuf::from_string(std::string(piece_size, 'x'));
  long long total = 0;
  for (auto _ : state) {
    for (int i = 0; i < pieces; ++i) link.send(piece);
    total += static_cast<long long>(piece_size) * pieces;
    link.counter().wait_for(total);
  }
  state.SetBytesProcessed(total);
}

template <class Link>
void round_trip(benchmark::State& state, Link& link) {
  const vopa::netbuf byte = vopa::netbuf::from_string("x");
  long long total = 0;
  for (auto _ : state) {
    link.send(byte);
    link.counter().wait_for(++total);
  }
}

void BM_MuxTlsThroughput(benchmark::State& state) {
  mux_link link(true);
  throughput(state, link);
}
void BM_DirectTlsThroughput(benchmark::State& state) {
  direct_link link("https-direct");
  throughput(state, link);
}
void BM_MuxPlainThroughput(benchmark::State& state) {
  mux_link link(false);
  throughput(state, link);
}
void BM_DirectTcpThroughput(benchmark::State& state) {
  direct_link link("direct");
  throughput(state, link);
}
void BM_MuxTlsRoundTrip(benchmark::State& state) {
  mux_link link(true);
  round_trip(state, link);
}
void BM_DirectTlsRoundTrip(benchmark::State& state) {
  direct_link link("https-direct");
  round_trip(state, link);
}

BENCHMARK(BM_MuxTlsThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTlsThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxPlainThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTcpThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxTlsRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectTlsRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  // The multiplexer logs its handshakes; keep the lines off the console.
  vopa::errlog::set_logline_callback_all(&discard_line);
  world();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"TLS channel, 64 KiB sends", "BM_MuxTlsThroughput", "BM_DirectTlsThroughput",
       ratio_reporter::by_throughput, 0.80},
      {"plain channel, 64 KiB sends", "BM_MuxPlainThroughput", "BM_DirectTcpThroughput",
       ratio_reporter::by_throughput, 0.80},
      {"TLS channel, 1-byte round trip", "BM_MuxTlsRoundTrip", "BM_DirectTlsRoundTrip",
       ratio_reporter::by_time, 1.25},
  });
  benchmark::Shutdown();
  return 0;
}
