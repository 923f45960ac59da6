// Loopback TCP through the socket layer's transport against a plain blocking
// socket pair doing the same in this binary, over 1, 8 and 64 connections at
// once: each benchmark thread runs its own connection, so the plain side has
// a writer and a reader thread per connection, and ours shares the socket
// layer's listener threads among them all.
//
// Throughput: 64 KiB sends from one end, counted at the other. Ours posts
// each buffer to a transport (at most 4 MiB unwritten, tracked through the
// handled tokens) and a second transport receives; the baseline writes with
// blocking write() and a thread reads with blocking read().
//
// Round trips: 100-byte messages bounced between the two ends, 100 per
// iteration. Ours bounces them inside the sinks, on the listener threads, as
// the relay stack's layers would; the baseline bounces them between the
// benchmark thread and an echo thread over blocking sockets. Both use
// TCP_NODELAY.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netbuf/netbuf.h"
#include "runtime/semaphore.h"
#include "net/netmt_transport.h"
#include "ratio_reporter.h"
#include "transport_harness.h"

namespace {

using vopa::netbuf;
using vopa::refc_obj;

constexpr int chunk_size = 64 << 10;
constexpr int window_chunks = 64;  // 4 MiB unwritten at most
constexpr int message_size = 100;
constexpr int round_trips_per_iteration = 100;

bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::send(fd, data, length, MSG_NOSIGNAL);
    if (put <= 0) return false;
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::read(fd, data, length);
    if (got <= 0) return false;
    data += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// --- the socket layer's side --------------------------------------------------

void BM_TransportThroughput(benchmark::State& state) {
  auto [client, server] = loopback_pair();
  byte_counter counter;
  refc_obj<function_sink> receiver_sink = counting_sink(counter);
  refc_obj<function_sink> sender_sink(new function_sink([](netbuf&) {}));
  auto receiver = start_transport(server, receiver_sink);
  auto sender = start_transport(client, sender_sink);

  const netbuf chunk = netbuf::from_string(std::string(chunk_size, 'x'));
  send_window window(window_chunks);
  long long sent = 0;
  for (auto _ : state) {
    window.send(*sender, chunk);
    sent += chunk_size;
  }
  counter.wait_for(sent);
  state.SetBytesProcessed(sent);
  // The sinks refer to this frame: wait until both have ended.
  sender->disconnect();
  receiver->disconnect();
  sender_sink->closed.wait();
  receiver_sink->closed.wait();
}

void BM_PlainThroughput(benchmark::State& state) {
  auto [client, server] = loopback_pair();
  std::atomic<long long> received{0};
  std::thread reader([&, fd = server] {
    char buffer[chunk_size];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return;
      received.fetch_add(got);
    }
  });
  const std::string chunk(chunk_size, 'x');
  long long sent = 0;
  for (auto _ : state) {
    if (!write_all(client, chunk.data(), chunk.size())) die("write");
    sent += chunk_size;
  }
  ::shutdown(client, SHUT_WR);  // the reader ends after the last byte
  reader.join();
  if (received.load() != sent) die("short read");
  state.SetBytesProcessed(sent);
  ::close(client);
  ::close(server);
}

void BM_TransportRoundTrip(benchmark::State& state) {
  auto [client, server] = loopback_pair();
  const std::string message(message_size, 'm');
  refc_obj<vopa::i_netmt_transport> ping, pong;

  // The echo end sends back what it gets, on its listener thread.
  refc_obj<function_sink> echo_sink(new function_sink([&pong](netbuf& data) { pong->send(data); }));
  // The ping end counts whole messages and sends the next until the batch
  // is done.
  vopa::semaphore batch_done(0, 0);
  int left = 0, pending = 0;
  refc_obj<function_sink> ping_sink(new function_sink([&](netbuf& data) {
    pending += data.size();
    while (pending >= message_size) {
      pending -= message_size;
      if (--left == 0) {
        batch_done.post();
        return;
      }
      netbuf next = netbuf::from_string(message);
      ping->send(next);
    }
  }));
  pong = start_transport(server, echo_sink);
  ping = start_transport(client, ping_sink);

  for (auto _ : state) {
    left = round_trips_per_iteration;  // no message is in flight now
    netbuf first = netbuf::from_string(message);
    ping->send(first);
    batch_done.wait();
  }
  state.SetItemsProcessed(state.iterations() * round_trips_per_iteration);
  ping->disconnect();
  pong->disconnect();
  ping_sink->closed.wait();
  echo_sink->closed.wait();
}

void BM_PlainRoundTrip(benchmark::State& state) {
  auto [client, server] = loopback_pair();
  set_no_delay(client);
  set_no_delay(server);
  std::thread echo([fd = server] {
    char buffer[message_size];
    while (read_all(fd, buffer, sizeof buffer) && write_all(fd, buffer, sizeof buffer)) {
    }
  });
  const std::string message(message_size, 'm');
  char reply[message_size];
  for (auto _ : state) {
    for (int n = 0; n < round_trips_per_iteration; ++n)
      if (!write_all(client, message.data(), message.size()) ||
          !read_all(client, reply, sizeof reply))
        die("round trip");
  }
  state.SetItemsProcessed(state.iterations() * round_trips_per_iteration);
  ::shutdown(client, SHUT_WR);
  echo.join();
  ::close(client);
  ::close(server);
}

// Real time, with one connection per thread: loopback timings swing with the
// scheduler's placement of the threads.
constexpr int connection_counts[] = {1, 8, 64};

void over_connections(benchmark::internal::Benchmark* b) {
  b->UseRealTime();
  for (const int connections : connection_counts) b->Threads(connections);
}

BENCHMARK(BM_TransportThroughput)->Apply(over_connections);
BENCHMARK(BM_PlainThroughput)->Apply(over_connections);
BENCHMARK(BM_TransportRoundTrip)->Apply(over_connections);
BENCHMARK(BM_PlainRoundTrip)->Apply(over_connections);

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<ratio_reporter::comparison> comparisons;
  for (const int connections : connection_counts) {
    const std::string threads = "/threads:" + std::to_string(connections);
    const std::string over = ", " + std::to_string(connections) + " conn.";
    comparisons.push_back({"64 KiB sends" + over, "BM_TransportThroughput" + threads,
                           "BM_PlainThroughput" + threads, ratio_reporter::by_throughput, 0.80});
    // The round-trip goal is set for a single connection.
    comparisons.push_back({"100-byte round trips" + over, "BM_TransportRoundTrip" + threads,
                           "BM_PlainRoundTrip" + threads, ratio_reporter::by_time,
                           connections == 1 ? 1.50 : 0});
  }
  reporter.print(comparisons);
  benchmark::Shutdown();
  return 0;
}
