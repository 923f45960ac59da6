// A web API call against a line-RPC call, both round trips to the relay
// stand-in in this process over the same kind of connection (the transport
// handle with the reconnect queue, a TLS channel on the multiplexer):
// - "utils/echo/1" with a valid token through a web API client, from the
//   call to its JSON result;
// - a control call ("must log in?") on "QORRPC" in the line-RPC form
//   ("<number>\n<payload>" in the length-line framing), sent through the
//   handle, to its whole reply handed on through the shared scheduler pool
//   (as the program's packet transport hands on its packets; the web API
//   client's events take the same pool through its queued executor).
// The ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "byte_counter.h"
#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "handle/autotransport_options.h"
#include "handle/autotransport_traffic.h"
#include "json/element.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "ratio_reporter.h"
#include "relay/webapi2.h"
#include "runtime/executor.h"
#include "runtime/scheduler.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "support/relay_test_state.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/webapi_service.h"
#include "transport_harness.h"

namespace {

void discard_line(const char*, unsigned long) {}
void print_line(const char* line, unsigned long length) {
  std::fwrite(line, 1, length, stderr);
  std::fputc('\n', stderr);
}

struct relay_world {
  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
  standin::webapi_service webapi;
  standin::relay_standin relay{options(this)};

  static standin::relay_standin_options options(relay_world* self) {
    standin::relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    standin::mux_settings mux;
    self->webapi.add_to(mux.services);
    standin::add_qorrpc_service(mux.services);
    made.mux = mux;
    made.keep_requests = false;
    return made;
  }
  std::map<std::string, std::string> client_options() const {
    return {{"connect", "127.0.0.1:" + std::to_string(relay.port())}, {"force", "direct"}, {"noping", ""}};
  }
};

relay_world& world() {
  static relay_world* w = new relay_world;  // lives until the process ends
  return *w;
}

class quiet_sink final : public vopa::webapi2::i_sink {
 public:
  void on_connected() override {}
  void on_connect_options(const std::map<std::string, std::string>&) override {}
  void on_closed(const vopa::exception&) override {}
  void on_weblogin(const std::string&) override {}
};

void BM_WebapiCall(benchmark::State& state) {
  try {
    vopa::refc_obj<vopa::webapi2::i_client> client = vopa::webapi2::create(
        world().client_options(), vopa::refc_obj<vopa::webapi2::i_sink>(new quiet_sink));
    client->call("utils/login/1", qorjson::element()).sync(10000);
    qorjson::element params;
    params.make_object();
    for (auto _ : state) {
      const qorjson::element result = client->call("utils/echo/1", params).sync(10000);
      if (!result.c_get("result") || result.c_get("result.errors")) {
        state.SkipWithError("the echo failed");
        break;
      }
    }
    client->stop();
  } catch (const vopa::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The line-RPC side: whole replies of the channel (each its length in
// decimal, a line feed and the payload), each handed on through the shared
// scheduler pool, as the program's packet transport hands its packets to
// the line RPC, and counted there.
struct rpc_counter {
  byte_counter counter;
  std::mutex mutex;
  std::string pending;
  static void received(void* user, long long, void* packet) {
    auto& self = *static_cast<rpc_counter*>(user);
    int whole = 0;
    {
      std::lock_guard<std::mutex> hold(self.mutex);
      self.pending += vopa::netbuf(packet, true).to_string();
      for (;;) {
        const std::size_t feed = self.pending.find('\n');
        if (feed == std::string::npos) break;
        const std::size_t length = std::stoul(self.pending.substr(0, feed));
        if (self.pending.size() - feed - 1 < length) break;
        self.pending.erase(0, feed + 1 + length);
        ++whole;
      }
    }
    for (int i = 0; i < whole; ++i) {
      auto job = std::make_unique<counted>(counted{&self.counter});
      vopa::scheduler_pool().execute(vopa::runnable_f(std::move(job)));
    }
  }
  struct counted {
    byte_counter* counter;
    void run() { counter->add(1); }
  };
  static void ignore(void*) {}
  static void ignore_channel(void*, long long) {}
  static void ignore_error(void*, long long, const char*) {}
  static void ignore_pong(void*, void*) {}
};

void BM_LineRpcCall(benchmark::State& state) {
  rpc_counter replies;
  autotransport* handle = autotransport_new();
  const std::string target = "127.0.0.1:" + std::to_string(world().relay.port());
  autotransport_set_target(handle, target.c_str());
  autotransport_set_force_transport(handle, "direct");
  autotransport_set_no_read_options(handle, 1);
  autotransport_enable_reconnect_queue(handle);
  const long long channel =
      autotransport_connect(handle, 10, &replies, &rpc_counter::received, &rpc_counter::ignore,
                            &rpc_counter::ignore, &rpc_counter::ignore_channel,
                            &rpc_counter::ignore_error, &rpc_counter::ignore_pong)
          ? autotransport_open_channel_ssl(handle, "QORRPC")
          : -1;
  if (channel <= 0) {
    state.SkipWithError("no QORRPC channel");
    autotransport_delete(handle);
    return;
  }
  std::string call_payload;
  vopa::vopa_packet<long long>::push(call_payload, 10);  // "must log in?"
  long long number = 0;
  long long total = 0;
  for (auto _ : state) {
    const std::string message = std::to_string(++number) + "\n" + call_payload;
    vopa::netbuf packet = vopa::netbuf::from_string(std::to_string(message.size()) + "\n" + message);
    ++total;
    if (!autotransport_send(handle, channel, packet.get_ptr()) || !replies.counter.wait_within(total)) {
      state.SkipWithError("the reply did not come");
      break;
    }
  }
  autotransport_delete(handle);
}

BENCHMARK(BM_WebapiCall)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineRpcCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  vopa::errlog::set_logline_callback_all(std::getenv("WEBAPI_BENCH_LOG") ? &print_line : &discard_line);
  world();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"web API call / line-RPC call round trip", "BM_WebapiCall", "BM_LineRpcCall", ratio_reporter::by_time,
       1.5},
  });
  benchmark::Shutdown();
  return 0;
}
