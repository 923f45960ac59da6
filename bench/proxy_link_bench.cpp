// The encoder proxy's link against a direct socketpair: stream bytes from
// the plug-in to the proxy's encoder (throughput), and one small update's
// way there and back (round trip), in one process. The proxy end is the
// real encoder_proxy_server over the real link; its encoder only counts or
// echoes what arrives.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc2/ipc2.h"
#include "ipc2/socket_link.h"
#include "proxy/encoder_proxy_server.h"
#include "proxy/proxy_message.h"
#include "ratio_reporter.h"
#include "startup/init.h"

namespace {

constexpr int kChunk = 64 * 1024;
constexpr int kChunksPerBatch = 16;  // 1 MiB per iteration
constexpr int kUpdateBytes = 64;

// Counts what arrives; counted bytes and echoed replies are awaited here.
struct arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  long long bytes = 0;
  long long replies = 0;

  void add_bytes(long long n) {
    std::lock_guard<std::mutex> hold(mutex);
    bytes += n;
    changed.notify_all();
  }
  void add_reply() {
    std::lock_guard<std::mutex> hold(mutex);
    ++replies;
    changed.notify_all();
  }
  void wait_bytes(long long n) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return bytes >= n; });
  }
  void wait_replies(long long n) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return replies >= n; });
  }
};

arrivals g_proxy_side;   // stream bytes the proxy's encoder got
arrivals g_plugin_side;  // replies that came back to the plug-in's end
std::atomic<bool> g_echo{false};

// The proxy's encoder: counts the viewer's bytes, or sends each batch
// straight back as the update it answers with.
class echo_encoder : public jorm::encoder_ifc {
 public:
  explicit echo_encoder(vopa::refc_obj<jorm::encoder_ifc::transport> t) : m_transport(std::move(t)) {}
  void stop() override {}
  void received(const vopa::netbuf& bytes) override {
    if (g_echo.load())
      m_transport->send(bytes);
    else
      g_proxy_side.add_bytes(bytes.size());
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
    if (m.take_tag(tag) && tag == static_cast<int>(desktop::proxy_tag::stream_bytes)) g_plugin_side.add_reply();
  }
  void broken() override {}
  vopa::executor executor() override { return vopa::executor::immediate(); }
};

struct proxy_link {
  std::string folder;
  vopa::refc_obj<desktop::encoder_proxy_server> server;
  vopa::ipc2::ipc2_pipe_server* plugin = nullptr;
  vopa::ipc2::ipc2_socket_link* link = nullptr;  // the plug-in's link to the proxy
  std::thread handler;

  proxy_link() {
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
    server->connectTo("plugin_end");
    handler = std::thread([s = server] { s->handler_task([] {}); });
    link = vopa::ipc2::connect(folder, desktop::encoder_proxy_base::endpoint_name(::getpid()),
                               vopa::ipc2::connect_throw);
  }
  ~proxy_link() {
    vopa::ipc2::destroy(link);
    server->disconnect();
    handler.join();
    vopa::ipc2::stop_server(plugin);
    ::usleep(100 * 1000);  // the endpoints' threads remove their files
    ::rmdir(folder.c_str());
  }
};

proxy_link* g_link = nullptr;

vopa::netbuf bytes_of(int size) {
  vopa::netbuf b;
  char* p = b.allocate_back(size);
  for (int i = 0; i < size; ++i) p[i] = static_cast<char>(i);
  return b;
}

void BM_ProxyStreamBytes(benchmark::State& state) {
  g_echo = false;
  const vopa::netbuf frame = desktop::pack_message(desktop::proxy_tag::stream_bytes, bytes_of(kChunk));
  long long sent = 0;
  {
    std::lock_guard<std::mutex> hold(g_proxy_side.mutex);
    sent = g_proxy_side.bytes;
  }
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerBatch; ++i) vopa::ipc2::send(g_link->link, frame, true);
    sent += static_cast<long long>(kChunk) * kChunksPerBatch;
    g_proxy_side.wait_bytes(sent);
  }
  state.SetBytesProcessed(state.iterations() * kChunk * kChunksPerBatch);
}

void BM_SocketpairStreamBytes(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::atomic<long long> received{0};
  std::thread reader([&] {
    std::vector<char> buffer(kChunk);  // as large as the link's reads
    for (;;) {
      const ssize_t n = ::read(fds[1], buffer.data(), buffer.size());
      if (n <= 0) return;
      received += n;
    }
  });
  const std::string chunk(kChunk, 'x');
  long long sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerBatch; ++i) {
      for (std::size_t done = 0; done < chunk.size();) done += ::write(fds[0], chunk.data() + done, chunk.size() - done);
    }
    sent += static_cast<long long>(kChunk) * kChunksPerBatch;
    while (received.load() < sent) std::this_thread::yield();
  }
  ::shutdown(fds[0], SHUT_WR);
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetBytesProcessed(state.iterations() * kChunk * kChunksPerBatch);
}

void BM_ProxyRoundTrip(benchmark::State& state) {
  g_echo = true;
  const vopa::netbuf frame = desktop::pack_message(desktop::proxy_tag::stream_bytes, bytes_of(kUpdateBytes));
  long long replies = 0;
  {
    std::lock_guard<std::mutex> hold(g_plugin_side.mutex);
    replies = g_plugin_side.replies;
  }
  for (auto _ : state) {
    vopa::ipc2::send(g_link->link, frame, true);
    g_plugin_side.wait_replies(++replies);
  }
  g_echo = false;
}

void BM_SocketpairRoundTrip(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread echo([&] {
    char buffer[kUpdateBytes];
    for (;;) {
      const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
      if (n <= 0) return;
      if (::write(fds[1], buffer, static_cast<std::size_t>(n)) != n) return;
    }
  });
  char update[kUpdateBytes] = {};
  for (auto _ : state) {
    if (::write(fds[0], update, sizeof update) != kUpdateBytes) state.SkipWithError("write");
    for (int got = 0; got < kUpdateBytes;) got += static_cast<int>(::read(fds[0], update + got, sizeof update - got));
  }
  ::shutdown(fds[0], SHUT_WR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

BENCHMARK(BM_ProxyStreamBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketpairStreamBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketpairRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  static vopa::init runtime(nullptr);
  {
    proxy_link link;
    g_link = &link;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print({{"stream bytes: proxy link / socketpair", "BM_ProxyStreamBytes", "BM_SocketpairStreamBytes",
                     ratio_reporter::by_throughput, 0.8},
                    {"update round trip: proxy / socketpair", "BM_ProxyRoundTrip", "BM_SocketpairRoundTrip",
                     ratio_reporter::by_time, 0}});
    const auto& times = reporter.times();
    const auto ours = times.find("BM_ProxyRoundTrip");
    const auto base = times.find("BM_SocketpairRoundTrip");
    if (ours != times.end() && base != times.end())
      std::printf("added latency per update, median %.3f ms (goal <= 0.20)\n",
                  (ours->second - base->second) / 1000.0);
    g_link = nullptr;
  }
  return 0;
}
