// The reliable channel against the framed channel it runs on, over the same
// in-memory pipe of the tests (tests/vopa-rpt/vopa-conn-qortesna/
// cutting_pipe.h, never cut here), desk to client:
// - throughput of 64 KiB and of 100-byte payloads: the reliable channel
//   (pieces of 1 KiB, each a frame of its own, handed to the pipe up to
//   rptSafeChannel::send_window bytes per queue_empty, numbered and kept
//   until acknowledged) against the framed channel alone sending the same
//   payloads whole and at once; and against the framed channel sending the
//   next payload from its own queue_empty. The pipe takes up to 64 KiB
//   before a sender waits, as a socket's buffer would;
// - the time from reconnect() (both ends) to the first delivery of data
//   queued meanwhile, against a fresh start to the delivery of the first
//   payload.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "byte_counter.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "ratio_reporter.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "startup/init.h"
#include "vopa-conn-qortesna/cutting_pipe.h"
#include "vopa-conn-qortesna/paired_safe_channels.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"

namespace {

using vopa_test::cutting_pipe;
using vopa_test::paired_safe_channels;

constexpr int desk = paired_safe_channels::desk;
constexpr int client = paired_safe_channels::client;
constexpr int data_sub_channel = 3;
constexpr int pipe_chunk = 64 * 1024;
// What the pipe takes before the sender waits: a socket buffer's worth.
constexpr int pipe_window = 64 * 1024;

cutting_pipe::options pipe_options(int index) {
  cutting_pipe::options o(static_cast<std::uint32_t>(index + 1), pipe_chunk);
  o.window = pipe_window;
  return o;
}

void discard_line(const char*, unsigned long) {}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// A desk and a client reliable channel, connected before use; counts what
// the client gets on the data sub-channel (and, for the fresh start, its
// first payload of all).
struct reliable_link {
  byte_counter data;
  byte_counter any;
  paired_safe_channels pair{options()};

  explicit reliable_link(bool start = true) {
    if (!start) return;
    pair.start();
    // Connected, and each end has the other's first payload (a cut before
    // would make the end that has one take the other for restarted).
    if (!pair.wait([](const paired_safe_channels::record& r) {
          return r.count_status(desk, "session_connect") == 1 &&
                 r.count_status(client, "session_connect") == 1 && r.all_delivered();
        }))
      die("the reliable channels did not connect");
  }
  ~reliable_link() { pair.stop_both(); }

  paired_safe_channels::options options() {
    paired_safe_channels::options o;
    o.pipe_options = pipe_options;
    o.record_payloads = false;
    o.on_delivery = [this](int side, int sub_channel, const vopa::netbuf&) {
      if (side != client) return;
      any.add(1);
      if (sub_channel == data_sub_channel) data.add(1);
    };
    return o;
  }

  void send(const vopa::netbuf& payload) { pair.send(desk, data_sub_channel, payload); }
};

// Two framed channels on one pipe, desk to client. With `one_at_a_time` the
// desk hands the pipe its next payload only when the pipe reports it has
// taken the last, as the reliable channel does, but from the report itself.
struct framed_link {
  class counting_sink : public vopa::rptChannelSink {
   public:
    explicit counting_sink(framed_link& l) : m_link(l) {}
    void received_channel(int sub_channel, const vopa::netbuf&) override {
      if (sub_channel == data_sub_channel) m_link.data.add(1);
    }
    void received(const vopa::netbuf&) override {}
    void broken() override {}
    void queue_empty() override { m_link.taken(); }

   private:
    framed_link& m_link;
  };

  byte_counter data;
  cutting_pipe pipe{pipe_options(0)};
  vopa::object<vopa::rptChannel> channels[2];
  const bool one_at_a_time;
  std::deque<vopa::netbuf> waiting;  // under the big lock
  bool in_pipe = false;

  explicit framed_link(bool one_at_a_time_) : one_at_a_time(one_at_a_time_) {
    for (int side : {desk, client}) {
      channels[side] = vopa::object<vopa::rptChannel>(
          new vopa::rptChannel(vopa::object<vopa::rptChannelSink>(new counting_sink(*this))));
      pipe.end(side)->set_sink(channels[side]);
      channels[side]->start(pipe.end(side));
    }
  }
  ~framed_link() {
    for (auto& c : channels) c->stop();
  }

  void send(const vopa::netbuf& payload) {
    if (!one_at_a_time) {
      channels[desk]->send(data_sub_channel, payload);
      return;
    }
    vopa::big_lock_guard lock;
    waiting.push_back(payload);
    if (!in_pipe) next();
  }
  void taken() {
    vopa::big_lock_guard lock;
    in_pipe = false;
    if (!waiting.empty()) next();
  }
  void next() {
    in_pipe = true;
    const vopa::netbuf payload = waiting.front();
    waiting.pop_front();
    channels[desk]->send(data_sub_channel, payload);
  }
};

template <class Link>
void throughput(benchmark::State& state, Link& link) {
  const int size = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const vopa::netbuf payload =
      vopa::netbuf::from_string(std::string(static_cast<std::size_t>(size), 'x'));
  long long total = link.data.count();
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) link.send(payload);
    total += count;
    link.data.wait_for(total);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * size * count);
}

void BM_ReliableThroughput(benchmark::State& state) {
  reliable_link link;
  throughput(state, link);
}
void BM_FramedThroughput(benchmark::State& state) {
  framed_link link(false);
  throughput(state, link);
}
void BM_FramedOneAtATimeThroughput(benchmark::State& state) {
  framed_link link(true);
  throughput(state, link);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round: the connection is cut and both ends have heard it (not
// timed); a payload is queued at the desk; timed from both reconnect()
// calls until the client has it.
void BM_ReconnectToFirstDelivery(benchmark::State& state) {
  reliable_link link;
  const vopa::netbuf payload = vopa::netbuf::from_string(std::string(100, 'r'));
  int breaks = 0;
  for (auto _ : state) {
    link.pair.pipe(link.pair.pipe_count() - 1)->cut();
    ++breaks;
    if (!link.pair.wait([&](const paired_safe_channels::record& r) {
          return r.count_status(desk, "broken") == breaks &&
                 r.count_status(client, "broken") == breaks;
        })) {
      link.pair.read([](const paired_safe_channels::record& r) {
        for (const std::string& p : r.problems) std::fprintf(stderr, "%s\n", p.c_str());
        for (int side : {desk, client}) {
          std::fprintf(stderr, "%s:", paired_safe_channels::name(side));
          for (const std::string& t : r.statuses[side]) std::fprintf(stderr, " %s", t.c_str());
          std::fprintf(stderr, "\n");
        }
        return 0;
      });
      die("the cut was not reported");
    }
    const long long target = link.data.count() + 1;
    link.send(payload);
    const auto start = std::chrono::steady_clock::now();
    link.pair.channel(client).reconnect();
    link.pair.channel(desk).reconnect();
    link.data.wait_for(target);
    state.SetIterationTime(seconds_since(start));
  }
}

// Each round: two new reliable channels (not timed); timed from both
// start() calls until the client has the desk's first payload.
void BM_FreshStartToFirstDelivery(benchmark::State& state) {
  for (auto _ : state) {
    auto link = std::make_unique<reliable_link>(false);
    const auto start = std::chrono::steady_clock::now();
    link->pair.start();
    link->any.wait_for(1);
    state.SetIterationTime(seconds_since(start));
  }
}

BENCHMARK(BM_ReliableThroughput)
    ->Args({64 * 1024, 16})
    ->Args({100, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedThroughput)
    ->Args({64 * 1024, 16})
    ->Args({100, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedOneAtATimeThroughput)
    ->Args({64 * 1024, 16})
    ->Args({100, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconnectToFirstDelivery)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshStartToFirstDelivery)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  // The reliable channel logs every handshake; keep the lines off the
  // console.
  vopa::errlog::set_logline_callback_all(&discard_line);

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"64 KiB payloads", "BM_ReliableThroughput/65536/16", "BM_FramedThroughput/65536/16",
       ratio_reporter::by_throughput, 0.80},
      {"100-byte payloads", "BM_ReliableThroughput/100/1000", "BM_FramedThroughput/100/1000",
       ratio_reporter::by_throughput},
      {"64 KiB, framed one at a time", "BM_ReliableThroughput/65536/16",
       "BM_FramedOneAtATimeThroughput/65536/16", ratio_reporter::by_throughput},
      {"100 bytes, framed one at a time", "BM_ReliableThroughput/100/1000",
       "BM_FramedOneAtATimeThroughput/100/1000", ratio_reporter::by_throughput},
      {"reconnect / fresh start", "BM_ReconnectToFirstDelivery", "BM_FreshStartToFirstDelivery",
       ratio_reporter::by_time},
  });
  benchmark::Shutdown();
  return 0;
}
