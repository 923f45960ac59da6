// The local message link against a plain socketpair in this process: stream
// bytes in 64 KiB messages from a link through a server to its receiver,
// and the time from sending one 100 KiB update to the receiver holding it.
// The baseline writes the same bytes into one end of a socketpair and a
// thread reads them from the other (socketpair_baseline.h).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "byte_counter.h"
#include "ipc2/ipc2.h"
#include "netbuf/netbuf.h"
#include "ratio_reporter.h"
#include "runtime/thread.h"
#include "socketpair_baseline.h"
#include "startup/init.h"
#include "support/test_files.h"

namespace {

constexpr int stream_message = 64 * 1024;
constexpr int messages_per_batch = 64;
constexpr int update_message = 100 * 1024;

// Counts the payload bytes the server hands over.
class counting_receiver : public vopa::ipc2::receiver {
 public:
  void message(const vopa::netbuf& payload) override { bytes.add(payload.size()); }
  void broken() override {}
  vopa::executor executor() override { return vopa::executor::immediate(); }

  byte_counter bytes;
};

// A server in a private folder and a link to it, as the plug-in and its
// proxy hold them.
class linked_pair {
 public:
  linked_pair() : receiver(new counting_receiver) {
    m_threads_before = vopa::current_thread_counts().running;
    server = vopa::ipc2::create_server(folder.path(), "bench", held, true);
    vopa::ipc2::expect_peer(server, ::getpid());
    link = vopa::ipc2::connect(folder.path(), "bench", vopa::ipc2::connect_throw);
  }
  ~linked_pair() {
    vopa::ipc2::destroy(link);
    vopa::ipc2::stop_server(server);
    // The server's thread ends once its read loop has seen the close.
    while (vopa::current_thread_counts().running > m_threads_before)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Sends the payload and waits until the receiver has all bytes sent so far.
  void send(const vopa::netbuf& payload) {
    if (!vopa::ipc2::send(link, payload, true)) std::abort();
    sent += payload.size();
  }
  void wait() {
    if (!receiver->bytes.wait_within(sent)) std::abort();
  }

  qor_test::temp_folder folder;
  counting_receiver* receiver;
  vopa::refc_obj<vopa::ipc2::receiver> held{receiver};
  vopa::ipc2::ipc2_pipe_server* server = nullptr;
  vopa::ipc2::ipc2_socket_link* link = nullptr;
  long long sent = 0;

 private:
  int m_threads_before = 0;
};

std::string bytes_of(int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 31);
  return bytes;
}

void BM_LinkThroughput(benchmark::State& state) {
  linked_pair pair;
  const vopa::netbuf payload = vopa::netbuf::from_string(bytes_of(stream_message));
  for (auto _ : state) {
    for (int i = 0; i < messages_per_batch; ++i) pair.send(payload);
    pair.wait();
  }
  state.SetBytesProcessed(state.iterations() * messages_per_batch * stream_message);
}

void BM_SocketpairThroughput(benchmark::State& state) {
  socketpair_baseline pair;
  const std::string payload = bytes_of(stream_message);
  for (auto _ : state) {
    for (int i = 0; i < messages_per_batch; ++i) pair.send(payload);
    pair.wait_counted();
  }
  state.SetBytesProcessed(state.iterations() * messages_per_batch * stream_message);
}

void BM_LinkUpdateLatency(benchmark::State& state) {
  linked_pair pair;
  const vopa::netbuf payload = vopa::netbuf::from_string(bytes_of(update_message));
  for (auto _ : state) {
    pair.send(payload);
    pair.wait();
  }
}

void BM_SocketpairUpdateLatency(benchmark::State& state) {
  socketpair_baseline pair;
  const std::string payload = bytes_of(update_message);
  for (auto _ : state) {
    pair.send(payload);
    pair.wait_counted();
  }
}

BENCHMARK(BM_LinkThroughput)->UseRealTime();
BENCHMARK(BM_SocketpairThroughput)->UseRealTime();
BENCHMARK(BM_LinkUpdateLatency)->UseRealTime();
BENCHMARK(BM_SocketpairUpdateLatency)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"64 KiB stream messages", "BM_LinkThroughput", "BM_SocketpairThroughput",
                   ratio_reporter::by_throughput, 0.80}});
  const auto& times = reporter.times();
  const auto link = times.find("BM_LinkUpdateLatency");
  const auto plain = times.find("BM_SocketpairUpdateLatency");
  if (link != times.end() && plain != times.end()) {
    // Google Benchmark reports these in nanoseconds.
    const double added_ms = (link->second - plain->second) / 1e6;
    std::printf("%-40s %-10s %8.3f  (goal <= 0.20 ms%s)\n", "100 KiB update, added latency", "ms",
                added_ms, added_ms <= 0.2 ? "" : ", missed");
  }
  benchmark::Shutdown();
  return 0;
}
