// The latency of one small message on a live session: a desk and a client
// of this process meet through the relay stand-in as a process on loopback,
// and one byte goes from the desk's reliable channel to the client's
// plug-in sub-channel and back, one message in flight at a time, as a
// keystroke and its answer would.
//
// The baseline is the same round trip over plain TCP through a forwarding
// pair of sockets: the desk's socket, a thread that passes bytes on between
// two accepted connections as a relay does, and the client's socket whose
// bytes a thread answers. The bench thread hands the client's answer over
// in both, so each side of the comparison pays the same thread wake-ups.
//
// Each iteration is one round trip; the median and the 99th percentile of
// all of them are printed as counters (p50_ms, p99_ms) beside the ratio
// (goal: p50 at most 2 ms, p99 at most 10 ms). The session runs twice: back
// to back, and with each round trip after a pause of a typist, made by
// moving the channels' millisecond clock on rather than by waiting, which
// puts the reliable channel's count of received packets beside each
// message (the case where a relay connection with Nagle's algorithm waited
// for the relay's delayed acknowledgement, some 40 ms a hop).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "byte_counter.h"
#include "e2e_session_harness.h"
#include "log/errlog.h"
#include "ratio_reporter.h"
#include "text/time_text.h"
#include "transport_harness.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A plug-in sub-channel of the session.
constexpr int sub_channel = 5;
constexpr int round_trips = 400;

void discard_line(const char*, unsigned long) {}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "session_latency_bench: %s\n", what.c_str());
  std::exit(1);
}

// Sets the iteration's time and keeps it for the percentiles.
class round_trip_times {
 public:
  void add(benchmark::State& state, clock_type::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    state.SetIterationTime(seconds);
    m_ms.push_back(seconds * 1000);
  }
  void report(benchmark::State& state) {
    std::sort(m_ms.begin(), m_ms.end());
    if (m_ms.empty()) return;
    const auto at = [&](double share) {
      return m_ms[std::min(m_ms.size() - 1, static_cast<std::size_t>(share * m_ms.size()))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
  }

 private:
  std::vector<double> m_ms;
};

// --- the session through the stand-in ---

qor_e2e::world& shared_world() {
  static qor_e2e::world* w = new qor_e2e::world;  // lives until the process ends
  return *w;
}

// Waits until `side`'s plug-ins have had `count` messages on any sub-channel.
void wait_arrivals(const qor_e2e::session_handle& side, std::size_t count) {
  if (!side->plugins().received().wait_count(count)) fail("a message did not arrive");
}

// The wall clock in milliseconds as the reliable channel reads it, moved on
// by the bench to make a pause without waiting for it.
std::atomic<long long> g_clock_shift_ms{0};
long long shifted_ms_time() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000 + g_clock_shift_ms.load();
}

// The reliable channel sends its count of received packets with the first
// packet after this pause, so after a pause each message has a count
// before or after it, as a keystroke after a pause would.
constexpr long long typing_pause_ms = 3000;

// One-byte round trips desk - client - desk on a fresh meeting, with the
// channels' clock moved on by `pause_ms` before each.
void session_round_trips(benchmark::State& state, long long pause_ms) {
  qor_e2e::meeting m = qor_e2e::meet(shared_world());
  if (!m.problem.empty()) fail(m.problem);
  const vopa::object<vopa::rptSafeChannel> desk = m.desk->channel();
  const vopa::object<vopa::rptSafeChannel> client = m.client->channel();
  std::size_t at_client = m.client->plugins().received().all().size();
  std::size_t at_desk = m.desk->plugins().received().all().size();
  round_trip_times times;
  for (auto _ : state) {
    g_clock_shift_ms += pause_ms;
    const clock_type::time_point start = clock_type::now();
    desk->send(sub_channel, vopa::netbuf::from_string("d"));
    wait_arrivals(m.client, ++at_client);
    client->send(sub_channel, vopa::netbuf::from_string("c"));
    wait_arrivals(m.desk, ++at_desk);
    times.add(state, clock_type::now() - start);
  }
  times.report(state);
  if (!m.finish_both()) fail("the sessions did not end");
}

void BM_SessionRoundTrip(benchmark::State& state) { session_round_trips(state, 0); }
BENCHMARK(BM_SessionRoundTrip)->UseManualTime()->Iterations(round_trips)->Unit(benchmark::kMillisecond);

void BM_SessionRoundTripAfterPause(benchmark::State& state) {
  session_round_trips(state, typing_pause_ms);
}
BENCHMARK(BM_SessionRoundTripAfterPause)
    ->UseManualTime()
    ->Iterations(round_trips)
    ->Unit(benchmark::kMillisecond);

// --- the baseline: plain TCP through a forwarding pair ---

int tcp_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

void write_byte(int fd, char byte) {
  if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) fail("send");
}

char read_byte(int fd) {
  char byte = 0;
  if (::recv(fd, &byte, 1, 0) != 1) fail("recv");
  return byte;
}

// Two connections to a loopback port, each accepted and the accepted pair
// joined by a thread that passes every byte on to the other side, and a
// thread that hands each byte the client's end reads to the bench thread.
class forwarding_pair {
 public:
  forwarding_pair() {
    const int listener = tcp_socket();
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 2) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      fail("listen");
    for (int& end : m_ends) {
      end = tcp_socket();
      if (::connect(end, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    }
    for (int& accepted : m_accepted) {
      accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) fail("accept");
      const int on = 1;
      ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ::close(listener);
    m_forwarder = std::thread([this] { forward(); });
  }
  ~forwarding_pair() {
    for (const int end : m_ends) ::shutdown(end, SHUT_RDWR);
    m_forwarder.join();
    for (const int fd : m_ends) ::close(fd);
    for (const int fd : m_accepted) ::close(fd);
  }
  forwarding_pair(const forwarding_pair&) = delete;
  forwarding_pair& operator=(const forwarding_pair&) = delete;

  int desk() const { return m_ends[0]; }
  int client() const { return m_ends[1]; }

 private:
  void forward() {
    pollfd entries[2] = {{m_accepted[0], POLLIN, 0}, {m_accepted[1], POLLIN, 0}};
    char buffer[64 * 1024];
    for (;;) {
      if (::poll(entries, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (entries[i].revents == 0) continue;
        const ssize_t got = ::recv(m_accepted[i], buffer, sizeof buffer, 0);
        if (got <= 0) return;
        if (::send(m_accepted[1 - i], buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got)
          return;
      }
    }
  }

  int m_ends[2] = {-1, -1};
  int m_accepted[2] = {-1, -1};
  std::thread m_forwarder;
};

void BM_ForwardedTcpRoundTrip(benchmark::State& state) {
  forwarding_pair pair;
  // The client's end is read on a thread of its own, as the session's
  // sockets are, and its bytes handed to the bench thread.
  byte_counter at_client;
  std::thread reader([&] {
    for (;;) {
      char byte = 0;
      if (::recv(pair.client(), &byte, 1, 0) != 1) return;
      at_client.add(1);
    }
  });
  round_trip_times times;
  long long sent = 0;
  for (auto _ : state) {
    const clock_type::time_point start = clock_type::now();
    write_byte(pair.desk(), 'd');
    if (!at_client.wait_within(++sent)) fail("the byte did not arrive");
    write_byte(pair.client(), 'c');
    read_byte(pair.desk());
    times.add(state, clock_type::now() - start);
  }
  times.report(state);
  ::shutdown(pair.client(), SHUT_RD);
  reader.join();
}
BENCHMARK(BM_ForwardedTcpRoundTrip)->UseManualTime()->Iterations(round_trips)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  riro::x_get_ms_time = &shifted_ms_time;
  // The sessions log every step; keep the lines off the console.
  vopa::errlog::set_logline_callback_all(&discard_line);
  shared_world();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"1-byte round trip desk-client-desk", "BM_SessionRoundTrip",
                   "BM_ForwardedTcpRoundTrip", ratio_reporter::by_time, 0},
                  {"the same, each after a pause", "BM_SessionRoundTripAfterPause",
                   "BM_ForwardedTcpRoundTrip", ratio_reporter::by_time, 0}});
  benchmark::Shutdown();
  return 0;
}
