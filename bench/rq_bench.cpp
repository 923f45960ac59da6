// The reconnecting filter under the multiplexer, to the relay stand-in in
// this process on loopback:
// - steady throughput of a plain echo channel with the filter against the
//   same channel without it, 1 MiB in 64 KiB sends echoed back;
// - the time from the relay dropping the TCP connection to the first
//   delivery after the resume (the reconnect delay set to 0), one byte on a
//   TLS echo channel, against a fresh full connect of the transport handle
//   to the same stand-in (transport trial, RQ and MUXV2 handshakes, a TLS
//   channel opened with its keys and one byte echoed).
// The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "byte_counter.h"
#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "handle/autotransport_options.h"
#include "handle/autotransport_traffic.h"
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
#include "transport/reconnect_queue_filter.h"
#include "transport_harness.h"

namespace {

constexpr int piece_size = 64 * 1024;
constexpr int pieces = 16;

void discard_line(const char*, unsigned long) {}
// With RQ_BENCH_LOG set, the log lines go to standard error instead.
void print_line(const char* line, unsigned long length) {
  std::fwrite(line, 1, length, stderr);
  std::fputc('\n', stderr);
}

class counting_mux_sink : public vopa::rptMuxSink {
 public:
  void queue_empty() override {}
  void broken() override { broken_seen = true; }
  void received(long long, vopa::netbuf& data) override { counter.add(data.size()); }
  void channel_error(long long, std::string) override {}
  void channel_closed(long long) override {}
  void pong(const vopa::netbuf&) override {}
  void traffic(long long, long long) override {}
  bool service_address(const std::string&, const std::string&) override { return false; }
  byte_counter counter;
  std::atomic<bool> broken_seen{false};
};

// The stand-in, with settings and a keychain of its own for the grid keys;
// it tells which connection carries the latest accepted RQ handshake.
struct relay_world {
  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
  std::mutex mutex;
  std::condition_variable changed;
  int rq_connection = 0;
  standin::relay_standin relay{options(this)};

  static standin::relay_standin_options options(relay_world* self) {
    standin::relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    standin::mux_settings mux;
    mux.services = standin::test_services();
    made.mux = mux;
    made.keep_requests = false;
    made.events = [self](const standin::relay_event& e) {
      if (e.name != "rq" || e.field("answer") != "200") return;
      std::lock_guard<std::mutex> hold(self->mutex);
      self->rq_connection = e.connection;
      self->changed.notify_all();
    };
    return made;
  }
  int current_rq_connection() {
    std::lock_guard<std::mutex> hold(mutex);
    return rq_connection;
  }
  // Waits until a handshake other than on connection `old` has been
  // accepted; false after a minute.
  bool wait_rq_connection_other_than(int old) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::minutes(1), [&] { return rq_connection != old; });
  }
};

relay_world& world() {
  static relay_world* w = new relay_world;  // lives until the process ends
  return *w;
}

// A multiplexer to the stand-in, with or without the filter (which then
// reconnects at once after a break), and one echo channel on it.
struct mux_link {
  vopa::object<counting_mux_sink> sink{new counting_mux_sink};
  vopa::object<vopa::rptMux> mux;
  long long channel = 0;

  mux_link(bool reconnecting, bool tls)
      : mux(new vopa::rptMux(vopa::object<vopa::rptMuxSink>(sink), "relay.test", "127.0.0.1", "", "",
                             riro::CurrentUser, "")) {
    std::map<std::string, std::string> options{{"connect", "127.0.0.1:" + std::to_string(world().relay.port())},
                                               {"force", "direct"},
                                               {"original", "relay.test"},
                                               {"noreadopt", "1"}};
    std::string last_success;
    vopa::AutoTransport selection(options, last_success);
    if (reconnecting) selection.set_filter(vopa::create_reconnect_queue_filter(0));
    vopa::object<rptTransport> transport =
        selection.get_next(vopa::object<rptTransportSink>(mux), false, 10, nullptr, nullptr, nullptr);
    if (!transport) die("connect");
    mux->start_and_wait(transport, 10);
    channel = mux->open_channel("TEST_ECHO", tls);
  }
  ~mux_link() { mux->disconnect(); }
  void send(const vopa::netbuf& data) { mux->send(channel, data, false); }
};

void throughput(benchmark::State& state, bool reconnecting) {
  mux_link link(reconnecting, false);
  const vopa::netbuf piece = vopa::netbuf::from_string(std::string(piece_size, 'x'));
  long long total = 0;
  for (auto _ : state) {
    for (int i = 0; i < pieces; ++i) link.send(piece);
    total += static_cast<long long>(piece_size) * pieces;
    if (!link.sink->counter.wait_within(total)) {
      state.SkipWithError("the echo did not come back");
      break;
    }
  }
  state.SetBytesProcessed(total);
}

void guarded(benchmark::State& state, void (*run)(benchmark::State&, bool), bool reconnecting) {
  try {
    run(state, reconnecting);
  } catch (const vopa::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_RqThroughput(benchmark::State& state) { guarded(state, throughput, true); }
void BM_MuxThroughput(benchmark::State& state) { guarded(state, throughput, false); }

// From the relay's drop of the connection to the echo of a byte sent on
// the resumed stream. The byte goes out once the relay has accepted the
// resume (sent earlier, it might still pass the dropped connection, whose
// drop the relay carries out on its own thread), and its echo comes only
// once the client's handshake is complete, so the next drop never hits a
// handshake.
void BM_RqResume(benchmark::State& state) {
  try {
    mux_link link(true, true);
    const vopa::netbuf byte = vopa::netbuf::from_string("r");
    long long total = 0;
    link.send(byte);
    link.sink->counter.wait_within(++total);
    for (auto _ : state) {
      const int connection = world().current_rq_connection();
      const auto began = std::chrono::steady_clock::now();
      world().relay.drop(connection);
      if (!world().wait_rq_connection_other_than(connection)) {
        state.SkipWithError("no resume");
        break;
      }
      link.send(byte);
      if (!link.sink->counter.wait_within(++total)) {
        state.SkipWithError("the echo did not come back after the resume");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    if (link.sink->broken_seen) state.SkipWithError("the multiplexer broke");
  } catch (const vopa::exception& e) {
    state.SkipWithError(e.what());
  }
}

// A whole new connection through the transport handle (the way the rest of
// the program reaches the relay: trial, RQ and MUXV2 handshakes, a TLS
// channel with its keys) to the first echoed byte, the handle deleted after.
struct echo_counter {
  byte_counter counter;
  static void received(void* user, long long, void* packet) {
    static_cast<echo_counter*>(user)->counter.add(static_cast<long long>(vopa::netbuf(packet, true).size()));
  }
  static void ignore(void*) {}
  static void ignore_channel(void*, long long) {}
  static void ignore_error(void*, long long, const char*) {}
  static void ignore_pong(void*, void*) {}
};

void fresh_connect(benchmark::State& state, bool) {
  const std::string target = "127.0.0.1:" + std::to_string(world().relay.port());
  vopa::netbuf byte = vopa::netbuf::from_string("f");
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    echo_counter echoes;
    autotransport* handle = autotransport_new();
    autotransport_set_target(handle, target.c_str());
    autotransport_set_force_transport(handle, "direct");
    autotransport_set_no_read_options(handle, 1);
    const bool connected =
        autotransport_connect(handle, 10, &echoes, &echo_counter::received, &echo_counter::ignore,
                              &echo_counter::ignore, &echo_counter::ignore_channel,
                              &echo_counter::ignore_error, &echo_counter::ignore_pong) != 0;
    const long long channel = connected ? autotransport_open_channel_ssl(handle, "TEST_ECHO") : -1;
    const bool echoed = channel > 0 && autotransport_send(handle, channel, byte.get_ptr()) != 0 &&
                        echoes.counter.wait_within(1);
    const auto done = std::chrono::steady_clock::now();
    autotransport_delete(handle);
    if (!echoed) {
      state.SkipWithError("the handle's echo did not come back");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(done - began).count());
  }
}

void BM_FreshConnect(benchmark::State& state) { guarded(state, fresh_connect, false); }

BENCHMARK(BM_RqThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RqResume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FreshConnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  // The multiplexer and the filter log their handshakes; keep the lines off
  // the console.
  vopa::errlog::set_logline_callback_all(std::getenv("RQ_BENCH_LOG") ? &print_line : &discard_line);
  world();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"plain channel through the filter, 64 KiB sends", "BM_RqThroughput", "BM_MuxThroughput",
       ratio_reporter::by_throughput, 0},
      {"resume after a drop / fresh full connect", "BM_RqResume", "BM_FreshConnect", ratio_reporter::by_time,
       1.0},
  });
  benchmark::Shutdown();
  return 0;
}
