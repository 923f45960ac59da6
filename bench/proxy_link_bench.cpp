// The encoder proxy's link against a direct socketpair: stream bytes from
// the plug-in to the proxy's encoder (throughput), and one small update's
// way there and back (round trip), in one process. The proxy end is the
// real encoder_proxy_server over the real link; its encoder only counts or
// echoes what arrives.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "byte_counter.h"
#include "ipc2/ipc2.h"
#include "ipc2/socket_link.h"
#include "proxy/encoder_proxy_server.h"
#include "proxy/proxy_message.h"
#include "ratio_reporter.h"
#include "socketpair_baseline.h"
#include "startup/init.h"

namespace {

constexpr int kChunk = 64 * 1024;
constexpr int kChunksPerBatch = 16;  // 1 MiB per iteration
constexpr int kUpdateBytes = 64;

// Both counters are shared by all runs in the process and keep growing, so each benchmark reads
// count() first and waits for totals relative to that.
byte_counter g_proxy_bytes;  // stream bytes the proxy's encoder got
byte_counter g_replies;      // replies that came back to the plug-in's end
// Atomic because the benchmark's thread sets it while deliveries may read it on another thread.
std::atomic<bool> g_echo{false};

// The proxy's encoder: counts the viewer's bytes, or sends each batch
// straight back as the update it answers with.
class echo_encoder : public jorm::encoder_ifc {
 public:
  explicit echo_encoder(vopa::refc_obj<jorm::encoder_ifc::transport> t) : m_transport(std::move(t)) {}
  void stop() override {}
  void received(const vopa::netbuf& bytes) override {
    // Echoed batches bypass g_proxy_bytes, so round trips leave the throughput benchmark's byte
    // total alone.
    if (g_echo.load())
      m_transport->send(bytes);
    else
      g_proxy_bytes.add(bytes.size());
  }
  void set_settings(const jorm::encoder_settings&) override {}
  void start() override {}
  void initiate() override {}
  void set_local_whiteboard(bool) override {}

 private:
  vopa::refc_obj<jorm::encoder_ifc::transport> m_transport;
};

// The plug-in's listening end: stream bytes back from the proxy.
class plugin_end : public vopa::ipc2::receiver {
 public:
  void message(const vopa::netbuf& payload) override {
    desktop::proxy_message m(payload);
    int tag = 0;
    // Adds one per message, not its bytes, since BM_ProxyRoundTrip waits for a number of replies.
    // Messages with other tags are ignored.
    if (m.take_tag(tag) && tag == static_cast<int>(desktop::proxy_tag::stream_bytes)) g_replies.add(1);
  }
  void broken() override {}
  vopa::executor executor() override { return vopa::executor::immediate(); }
};

// Owns both directions of the link inside one process: the plug-in's sends go through link to the
// server, and the echo encoder's replies come back to the plugin endpoint. That is why both sides
// expect this process's own pid as their peer.
struct proxy_link {
  std::string folder;
  vopa::refc_obj<desktop::encoder_proxy_server> server;
  vopa::ipc2::ipc2_pipe_server* plugin = nullptr;
  vopa::ipc2::ipc2_socket_link* link = nullptr;  // the plug-in's link to the proxy
  std::thread handler;

  proxy_link() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/proxy_link_bench.XXXXXX";
    folder = ::mkdtemp(pattern);
    plugin = vopa::ipc2::create_server(folder, "plugin_end", vopa::refc_obj<vopa::ipc2::receiver>(new plugin_end),
                                       true);
    vopa::ipc2::expect_peer(plugin, ::getpid());
    server = vopa::refc_obj<desktop::encoder_proxy_server>(new desktop::encoder_proxy_server(
        [](vopa::refc_obj<jorm::encoder_ifc::transport> t) {
          return vopa::refc_obj<jorm::encoder_ifc>(new echo_encoder(std::move(t)));
        }));
    server->start_server(folder, true);
    server->expect_peer(::getpid());
    // The name must equal the one given to create_server above, and that endpoint has to exist
    // before the server connects to it.
    server->connectTo("plugin_end");
    // The lambda holds its own handle to the server, which keeps the object alive while
    // handler_task runs.
    handler = std::thread([s = server] { s->handler_task([] {}); });
    link = vopa::ipc2::connect(folder, desktop::encoder_proxy_base::endpoint_name(::getpid()),
                               vopa::ipc2::connect_throw);
  }
  // disconnect() has to come before join(), which waits for handler_task to return, and the thread
  // must be joined before its member is destroyed. The folder goes last because rmdir removes only
  // an empty one.
  ~proxy_link() {
    vopa::ipc2::destroy(link);
    server->disconnect();
    handler.join();
    vopa::ipc2::stop_server(plugin);
    ::usleep(100 * 1000);  // the endpoints' threads remove their files
    ::rmdir(folder.c_str());
  }
};

// Not owned: main points it at its local proxy_link while the benchmarks run, since they take no
// argument but their State.
proxy_link* g_link = nullptr;

// Fills the buffer with a repeating 0 to 255 pattern; index 300 holds 44.
vopa::netbuf bytes_of(int size) {
  vopa::netbuf b;
  char* p = b.allocate_back(size);
  for (int i = 0; i < size; ++i) p[i] = static_cast<char>(i);
  return b;
}

void BM_ProxyStreamBytes(benchmark::State& state) {
  g_echo = false;
  const vopa::netbuf frame = desktop::pack_message(desktop::proxy_tag::stream_bytes, bytes_of(kChunk));
  // Starting from the current count makes repeated runs work: if 3 MiB have arrived before, the
  // first iteration waits for 4 MiB.
  long long sent = g_proxy_bytes.count();
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerBatch; ++i) vopa::ipc2::send(g_link->link, frame, true);
    sent += static_cast<long long>(kChunk) * kChunksPerBatch;
    // Waiting here puts delivery to the encoder into the measured time and keeps at most one batch
    // of 16 chunks under way.
    g_proxy_bytes.wait_for(sent);
  }
  state.SetBytesProcessed(state.iterations() * kChunk * kChunksPerBatch);
}

void BM_SocketpairStreamBytes(benchmark::State& state) {
  socketpair_baseline pair;
  const std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerBatch; ++i) pair.send(chunk);
    pair.wait_counted();
  }
  state.SetBytesProcessed(state.iterations() * kChunk * kChunksPerBatch);
}

void BM_ProxyRoundTrip(benchmark::State& state) {
  g_echo = true;
  const vopa::netbuf frame = desktop::pack_message(desktop::proxy_tag::stream_bytes, bytes_of(kUpdateBytes));
  long long replies = g_replies.count();
  for (auto _ : state) {
    vopa::ipc2::send(g_link->link, frame, true);
    // One update is under way at a time: after 40 earlier replies, the first iteration waits for
    // the 41st.
    g_replies.wait_for(++replies);
  }
  g_echo = false;
}

void BM_SocketpairRoundTrip(benchmark::State& state) {
  socketpair_baseline pair(socketpair_baseline::far_end::echo);
  const std::string update(kUpdateBytes, '\0');
  for (auto _ : state) {
    pair.send(update);
    pair.read_back(update.size());
  }
}

BENCHMARK(BM_ProxyStreamBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketpairStreamBytes)->Unit(benchmark::kMicrosecond);
// Reported times come in the benchmark's unit, so both round trips need the same one, and main's
// division by 1000 relies on microseconds.
BENCHMARK(BM_ProxyRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketpairRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Comes before the link is built, so unknown arguments end the program before a temporary folder
  // is made.
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  static vopa::init runtime(nullptr);
  {
    proxy_link link;
    g_link = &link;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Throughput is the inverse of the time ratio: 500 us against 400 us gives 1 / 1.25 = 0.8,
    // which just meets the goal.
    reporter.print({{"stream bytes: proxy link / socketpair", "BM_ProxyStreamBytes", "BM_SocketpairStreamBytes",
                     ratio_reporter::by_throughput, 0.8},
                    {"update round trip: proxy / socketpair", "BM_ProxyRoundTrip", "BM_SocketpairRoundTrip",
                     ratio_reporter::by_time, 0}});
    const auto& times = reporter.times();
    const auto ours = times.find("BM_ProxyRoundTrip");
    const auto base = times.find("BM_SocketpairRoundTrip");
    // Either entry is absent when a filter skipped its benchmark. Medians of 150 us and 30 us
    // would print 0.120 ms.
    if (ours != times.end() && base != times.end())
      std::printf("added latency per update, median %.3f ms (goal <= 0.20)\n",
                  (ours->second - base->second) / 1000.0);
    g_link = nullptr;
  }
  return 0;
}
