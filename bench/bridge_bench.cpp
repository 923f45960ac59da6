// Throughput of the socket-to-relay bridge over loopback TCP against the
// socket layer's transport alone on the same kind of connection, in this
// binary: 16 MiB per iteration in each direction.
//
// The far end is a socket-layer transport in both cases. The near end is
// either the bridge (a netmt_2_tr adapter, whose sends take the big lock and
// whose received bytes run as jobs of its queued executor on the connection
// pool, under the big lock) or a plain socket-layer transport whose sink
// counts on the listener thread.
//
// Sending: the near end queues 64 KiB sends (sharing one chunk, no handled
// tokens, as the adapter sends) until 16 MiB are queued; the iteration ends
// when the far end has counted them. Receiving: the far end queues 16 MiB
// the same way and the iteration ends when the near end's sink has counted
// them. Connecting is not timed.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "netbuf/netbuf.h"
#include "net/netmt_transport.h"
#include "ratio_reporter.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "runtime/semaphore.h"
#include "transport/rpt_netmt_connect_sink.h"
#include "transport_harness.h"

namespace {

using vopa::netbuf;
using vopa::refc_obj;

constexpr long long bytes_per_iteration = 16ll << 20;
constexpr int send_size = 64 << 10;

// The relay stack's end of the bridge: counts what arrives and tells when
// the transport has gone.
class counting_rpt_sink : public rptTransportSink {
 public:
  explicit counting_rpt_sink(byte_counter& counter) : m_counter(counter) {}
  void received(const netbuf& data) override { m_counter.add(data.size()); }
  void broken() override { gone.post(); }
  void queue_empty() override {}

  vopa::semaphore gone{0, 0};

 private:
  byte_counter& m_counter;
};

// The near end of one connection: the bridge or the socket layer's
// transport, counting what it receives.
class near_end {
 public:
  virtual ~near_end() = default;
  virtual void send(const netbuf& data) = 0;
  // Disconnects and returns once the end has seen its connection go.
  virtual void close() = 0;
};

class bridge_end : public near_end {
 public:
  bridge_end(int fd, byte_counter& counter) : m_sink(new counting_rpt_sink(counter)) {
    refc_obj<vopa::rpt_netmt_connect_sink> attempt = vopa::rpt_netmt_connect_sink::create();
    start_tcp_socket(fd, attempt->set_sink(m_sink));
    m_transport = attempt->wait_transport();
  }
  void send(const netbuf& data) override { m_transport->send(data); }
  void close() override {
    m_transport->disconnect();
    m_sink->gone.wait();
  }

 private:
  vopa::object<counting_rpt_sink> m_sink;
  vopa::object<rptTransport> m_transport;
};

class socket_end : public near_end {
 public:
  socket_end(int fd, byte_counter& counter)
      : m_sink(counting_sink(counter)), m_transport(start_transport(fd, m_sink)) {}
  void send(const netbuf& data) override {
    netbuf shared(data);
    m_transport->send(shared);
  }
  void close() override {
    m_transport->disconnect();
    m_sink->closed.wait();
  }

 private:
  refc_obj<function_sink> m_sink;
  refc_obj<vopa::i_netmt_transport> m_transport;
};

enum class direction { send, receive };

template <class Near>
void run(benchmark::State& state, direction way) {
  auto [client, server] = loopback_pair();
  byte_counter near_count, far_count;
  Near near(client, near_count);
  refc_obj<function_sink> far_sink = counting_sink(far_count);
  refc_obj<vopa::i_netmt_transport> far = start_transport(server, far_sink);

  const netbuf chunk = netbuf::from_string(std::string(send_size, 'x'));
  long long total = 0;
  for (auto _ : state) {
    for (long long queued = 0; queued < bytes_per_iteration; queued += send_size) {
      if (way == direction::send) {
        near.send(chunk);
      } else {
        netbuf shared(chunk);
        far->send(shared);
      }
    }
    total += bytes_per_iteration;
    (way == direction::send ? far_count : near_count).wait_for(total);
  }
  state.SetBytesProcessed(total);
  near.close();
  far->disconnect();
  far_sink->closed.wait();
}

void BM_BridgeSend(benchmark::State& state) { run<bridge_end>(state, direction::send); }
void BM_SocketSend(benchmark::State& state) { run<socket_end>(state, direction::send); }
void BM_BridgeReceive(benchmark::State& state) { run<bridge_end>(state, direction::receive); }
void BM_SocketReceive(benchmark::State& state) { run<socket_end>(state, direction::receive); }

BENCHMARK(BM_BridgeSend)->UseRealTime();
BENCHMARK(BM_SocketSend)->UseRealTime();
BENCHMARK(BM_BridgeReceive)->UseRealTime();
BENCHMARK(BM_SocketReceive)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"16 MiB sent", "BM_BridgeSend", "BM_SocketSend", ratio_reporter::by_throughput, 0},
      {"16 MiB received", "BM_BridgeReceive", "BM_SocketReceive", ratio_reporter::by_throughput,
       0},
  });
  benchmark::Shutdown();
  return 0;
}
