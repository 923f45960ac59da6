// The session's way in, through the relay stand-in as a process on loopback.
//
// 1. A desk session from requestcode to cb_code_received, against the same
//    control calls made bare: a relay connection of one multiplexer with
//    the same connect parameters (the transport selection, the handshake,
//    "QORRPC") and on its control RPC the recording confirmation, the
//    hardware filters, the login and the code (calls 60, 43, 33, 56). The
//    ratio is the session machinery's overhead. The calls alone on a
//    connection made beforehand are timed too, for the connection's share.
// 2. A client session from connect to "session_connect" on both ends (the
//    desk is already waiting), reported with the share of the transport
//    selection: a selection with the same parameters timed alone, to its
//    first connected transport. Counters split the whole: the client's relay
//    connection up, its calls until its session channel is open, the peers'
//    handshakes until both ends met.
//
// Sessions and connections are set up and ended outside the timed parts;
// medians of repeated runs, printed as ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control_rpc/control_rpc.h"
#include "e2e_session_harness.h"
#include "log/errlog.h"
#include "os/network_interfaces.h"
#include "ratio_reporter.h"
#include "rpc/rpc_wrapper_sink.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "runtime/scheduler.h"
#include "transport/auto_transport.h"
#include "transport_harness.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace {

using clock_type = std::chrono::steady_clock;

void discard_line(const char*, unsigned long) {}

qor_e2e::world& shared_world() {
  static qor_e2e::world* w = new qor_e2e::world;  // lives until the process ends
  return *w;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "session_bench: %s\n", what.c_str());
  std::exit(1);
}

class quiet_rpc_sink : public vopa::rpcWrapperSink {
 public:
  void func(const vopa::netbuf&, vopa::object<reply>) override {}
  void broken() override {}
  void pinged() override {}
};

class quiet_transport_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf&) override {}
  void broken() override {}
  void queue_empty() override {}
};

// One relay connection as the session makes it, without the session.
vopa::object<vopa::rptSRMux> bare_connection(const std::string& address) {
  const std::map<std::string, std::string> params = qor_e2e::connect_params_for(address);
  std::string memory;
  vopa::AutoTransport selection(params, memory);
  vopa::object<vopa::rptSRMux> mux(new vopa::rptSRMux({}));
  static vopa::object<quiet_rpc_sink> sink(new quiet_rpc_sink);
  if (!mux->start_and_wait(5, vopa::scheduler_pool(), selection, sink, false, params.at("original"),
                           params.at("connect"), "", ""))
    fail("the bare connection did not start");
  return mux;
}

// The desk's calls up to the code, on one control RPC client.
std::string bare_calls(qor::control_rpc& rpc, const std::vector<std::string>& hardware) {
  rpc.co_send_rec_data_confirm();
  rpc.co_login_filters(hardware);
  rpc.co_login_plaintext("operator", "bench-password");
  qor::session_grant grant;
  rpc.co_create_session2(grant);
  return grant.code;
}

qor_e2e::session_handle desk_with_code(const std::string& address) {
  qor_e2e::session_handle desk =
      qor_e2e::make_session(true, {address, std::string("operator"), std::string("bench-password"), "", {}});
  desk->requestcode();
  if (!desk->wait_call("cb_code_received")) fail("the desk got no code");
  return desk;
}

void BM_SessionRequestCode(benchmark::State& state) {
  const std::string address = shared_world().relay_address();
  for (auto _ : state) {
    qor_e2e::session_handle desk =
        qor_e2e::make_session(true, {address, std::string("operator"), std::string("bench-password"), "", {}});
    const auto start = clock_type::now();
    desk->requestcode();
    const auto code = desk->wait_call("cb_code_received");
    if (!code) fail("the desk got no code");
    state.SetIterationTime(std::chrono::duration<double>(code->at - start).count());
    // The rest of the step (catalogue, channel start, session info) and the
    // end are not timed.
    if (!desk->wait_call("cb_running")) fail("the desk's step did not end");
    if (!qor_e2e::finish(desk)) fail("the desk did not end");
  }
}
BENCHMARK(BM_SessionRequestCode)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BareRequestCode(benchmark::State& state) {
  const std::string address = shared_world().relay_address();
  const std::vector<std::string> hardware = vopa::get_nifs_hw();
  for (auto _ : state) {
    const auto start = clock_type::now();
    vopa::object<vopa::rptSRMux> mux = bare_connection(address);
    vopa::object<qor::control_rpc> rpc = qor::get_control_rpc(mux);
    if (bare_calls(*rpc, hardware).empty()) fail("no code");
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
    rpc.reset();
    mux->disconnect();
  }
}
BENCHMARK(BM_BareRequestCode)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BareCallsOnly(benchmark::State& state) {
  const std::string address = shared_world().relay_address();
  const std::vector<std::string> hardware = vopa::get_nifs_hw();
  vopa::object<vopa::rptSRMux> mux = bare_connection(address);
  vopa::object<qor::control_rpc> rpc = qor::get_control_rpc(mux);
  for (auto _ : state)
    if (bare_calls(*rpc, hardware).empty()) fail("no code");
  rpc.reset();
  mux->disconnect();
}
BENCHMARK(BM_BareCallsOnly)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ClientConnectToSession(benchmark::State& state) {
  const std::string address = shared_world().relay_address();
  double relay_ms = 0, calls_ms = 0, handshakes_ms = 0;
  for (auto _ : state) {
    qor_e2e::session_handle desk = desk_with_code(address);
    // The desk's channel waits for its peer on "QORT2".
    if (!desk->wait_call("cb_running") || !desk->wait_status("connected"))
      fail("the desk's step did not end");
    const std::string code = desk->wait_call("cb_code_received")->args.at(0);
    qor_e2e::session_handle client =
        qor_e2e::make_session(false, {address, std::nullopt, std::nullopt, code, {}});
    const auto start = clock_type::now();
    client->connect();
    const auto desk_met = desk->status_time("session_connect");
    const auto client_met = client->status_time("session_connect");
    if (!desk_met || !client_met) fail("the ends did not meet");
    const auto met = std::max(*desk_met, *client_met);
    state.SetIterationTime(std::chrono::duration<double>(met - start).count());
    // Where the time goes: the relay connection up (selection, handshake,
    // services), the client's calls done and its session channel opened,
    // then the two ends' TLS and channel handshakes.
    const auto relay_up = client->wait_call("cb_server_connected");
    const auto channel_open = client->status_time("connected");
    if (!relay_up || !channel_open) fail("the client's step left no trace");
    const auto ms = [](auto from, auto to) {
      return std::chrono::duration<double, std::milli>(to - from).count();
    };
    relay_ms += ms(start, relay_up->at);
    calls_ms += ms(relay_up->at, *channel_open);
    handshakes_ms += ms(*channel_open, met);
    if (!qor_e2e::finish(client) || !qor_e2e::finish(desk)) fail("the sessions did not end");
  }
  const auto average = [&](double total) {
    return benchmark::Counter(total / static_cast<double>(state.iterations()));
  };
  state.counters["relay_ms"] = average(relay_ms);
  state.counters["calls_ms"] = average(calls_ms);
  state.counters["handshakes_ms"] = average(handshakes_ms);
}
BENCHMARK(BM_ClientConnectToSession)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_TransportTrial(benchmark::State& state) {
  const std::map<std::string, std::string> params =
      qor_e2e::connect_params_for(shared_world().relay_address());
  vopa::object<quiet_transport_sink> sink(new quiet_transport_sink);
  for (auto _ : state) {
    std::string memory;  // a session's selection starts without one
    const auto start = clock_type::now();
    vopa::AutoTransport selection(params, memory);
    vopa::object<rptTransport> transport =
        selection.get_next(sink, false, vopa::AutoTransport::default_timeout, nullptr, nullptr, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
    if (!transport) fail("the selection connected nothing");
    transport->disconnect();
  }
}
BENCHMARK(BM_TransportTrial)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  // The sessions log every step; keep the lines off the console.
  vopa::errlog::set_logline_callback_all(&discard_line);
  shared_world();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"desk: requestcode to code", "BM_SessionRequestCode", "BM_BareRequestCode",
       ratio_reporter::by_time, 1.5},
      {"bare: calls alone / with connection", "BM_BareCallsOnly", "BM_BareRequestCode",
       ratio_reporter::by_time, 0},
      {"client connect: selection's share", "BM_TransportTrial", "BM_ClientConnectToSession",
       ratio_reporter::by_time, 0},
  });
  benchmark::Shutdown();
  return 0;
}
