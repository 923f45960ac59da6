// The WebSocket tunnel against the direct TCP transport, on loopback, in
// this binary: 16 MiB per iteration, both through the socket layer, to and
// from a peer thread that uses blocking sockets.
//
// To the peer: 64 KiB sends (at most 4 MiB unwritten, tracked through the
// handled tokens); the tunnel's peer answers the upgrade and takes the
// binary frames apart as it reads, the direct peer just reads. From the
// peer: the tunnel's peer writes 1 MiB binary frames, the direct peer the
// bare bytes; the client's sink counts what arrives.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/init.h"
#include "base/netbuf.h"
#include "base/semaphore.h"
#include "crypto/digest.h"
#include "net/fd_utils.h"
#include "net/netmt_transport.h"
#include "net/socket_registry.h"
#include "net/tcp_connect.h"
#include "net/tcpip_context.h"
#include "ratio_reporter.h"
#include "text/base64.h"
#include "tunnel/wstun.h"

namespace {

using vopa::netbuf;
using vopa::netmt_packet_handled;
using vopa::refc_obj;

constexpr long long bytes_per_iteration = 16ll << 20;
constexpr int send_size = 64 << 10;
constexpr int window_sends = 64;  // 4 MiB unwritten at most
constexpr int frame_payload = 1 << 20;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "wstun_bench: %s\n", what);
  std::exit(1);
}

bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::send(fd, data, length, MSG_NOSIGNAL);
    if (put <= 0) return false;
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

// Counts bytes; a waiter waits for a total.
class byte_counter {
 public:
  void add(long long n) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_count += n;
    }
    m_changed.notify_all();
  }
  void wait_for(long long total) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [&] { return m_count >= total; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long long m_count = 0;
};

// --- the peer -------------------------------------------------------------------

// One connection's far end on a thread of its own: answers the upgrade when
// framed, then counts what arrives (payload bytes only when framed) and
// writes on request.
class peer {
 public:
  explicit peer(bool framed) : m_framed(framed) {
    m_listener = vopa::make_socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0) die("socket");
    vopa::fd_utils::set_nonblocking(m_listener, false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      die("listen");
    m_port = ntohs(address.sin_port);
    m_reader = std::thread([this] { serve(); });
  }

  ~peer() {
    m_reader.join();
    if (m_writer.joinable()) m_writer.join();
    ::close(m_fd);
    ::close(m_listener);
  }

  int port() const { return m_port; }
  byte_counter& received() { return m_received; }

  // Writes n bytes (as 1 MiB frames when framed) on a thread of its own.
  void write(long long n) {
    if (m_writer.joinable()) m_writer.join();
    m_writer = std::thread([this, n] {
      const std::string payload(frame_payload, 'p');
      const std::string header("\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x00", 10);  // 1 MiB, FIN
      for (long long done = 0; done < n; done += frame_payload) {
        if (m_framed && !write_all(m_fd, header.data(), header.size())) die("peer write");
        if (!write_all(m_fd, payload.data(), payload.size())) die("peer write");
      }
    });
  }

 private:
  void serve() {
    m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_fd < 0) die("accept");
    vopa::fd_utils::set_nonblocking(m_fd, false);
    std::string head;
    if (m_framed) answer_upgrade(head);
    std::string buffer(1 << 16, '\0');
    // Bytes of the header being read, and payload bytes still to come.
    std::string frame_header;
    long long payload_left = 0;
    for (;;) {
      const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
      if (got <= 0) return;
      if (!m_framed) {
        m_received.add(got);
        continue;
      }
      long long payload = 0;
      for (ssize_t i = 0; i < got;) {
        if (payload_left > 0) {
          const long long take = std::min<long long>(payload_left, got - i);
          payload += take;
          payload_left -= take;
          i += take;
          continue;
        }
        frame_header += buffer[i++];
        const auto* h = reinterpret_cast<const unsigned char*>(frame_header.data());
        if (frame_header.size() < 2) continue;
        const unsigned marker = h[1] & 0x7f;
        const std::size_t size = 2 + (marker == 126 ? 2 : marker == 127 ? 8 : 0);
        if (frame_header.size() < size) continue;
        payload_left = marker < 126 ? marker : 0;
        for (std::size_t b = 2; b < size; ++b) payload_left = (payload_left << 8) | h[b];
        frame_header.clear();
      }
      m_received.add(payload);
    }
  }

  void answer_upgrade(std::string& head) {
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (::read(m_fd, &c, 1) != 1) die("upgrade request");
      head += c;
    }
    const std::string name = "Sec-WebSocket-Key: ";
    const std::size_t at = head.find(name) + name.size();
    const std::string key = head.substr(at, head.find("\r\n", at) - at) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    riro::sha1 digest;
    digest.update(key.data(), key.size());
    const std::string sha = digest.finish();
    const std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        riro::encode_base64(sha.data(), static_cast<int>(sha.size()), riro::base64_encoding).to_string() +
        "\r\n\r\n";
    if (!write_all(m_fd, response.data(), response.size())) die("upgrade response");
  }

  bool m_framed;
  int m_listener = -1;
  int m_fd = -1;
  int m_port = 0;
  byte_counter m_received;
  std::thread m_reader;
  std::thread m_writer;
};

// --- the client -----------------------------------------------------------------

class counting_sink : public vopa::i_netmt_sink {
 public:
  byte_counter arrived;
  vopa::semaphore closed{0, 0};
  void error(const vopa::exception&) override { closed.post(); }
  void received(netbuf& data, netmt_packet_handled&) override { arrived.add(data.size()); }
  void queue_empty() override {}
};

class connect_receiver : public vopa::i_netmt_connect_sink {
 public:
  explicit connect_receiver(refc_obj<vopa::i_netmt_sink> sink) : m_sink(std::move(sink)) {}
  void connected(refc_obj<vopa::i_netmt_transport> transport, refc_obj<vopa::i_netmt_sink>& sink) override {
    sink = m_sink;
    transport_ = std::move(transport);
    done.post();
  }
  void failed(const vopa::exception& reason) override {
    std::fprintf(stderr, "connection failed: %s\n", reason.what());
    std::exit(1);
  }

  refc_obj<vopa::i_netmt_transport> transport_;
  vopa::semaphore done{0, 0};

 private:
  refc_obj<vopa::i_netmt_sink> m_sink;
};

// The release of a handled token gives back one unit of the send window.
class window_credit : public vopa::refc_obj_class {
 public:
  explicit window_credit(vopa::semaphore* window) : m_window(window) {}
  ~window_credit() override { m_window->post(); }

 private:
  vopa::semaphore* m_window;
};

// A connection to the peer: the tunnel, or plain TCP.
struct connection {
  connection(bool tunnel, peer& far_end) : sink(new counting_sink) {
    refc_obj<connect_receiver> receiver(new connect_receiver(sink));
    if (tunnel)
      vopa::wstun_netmt(10000, receiver, "127.0.0.1:" + std::to_string(far_end.port()), false, {}, {});
    else
      vopa::tcp_connect(receiver, "127.0.0.1", far_end.port());
    receiver->done.wait();
    transport = receiver->transport_;
  }
  ~connection() {
    transport->disconnect();
    sink->closed.wait();  // the sink refers to this frame's counter
  }

  refc_obj<counting_sink> sink;
  refc_obj<vopa::i_netmt_transport> transport;
};

void to_peer(benchmark::State& state, bool tunnel) {
  peer far_end(tunnel);
  connection client(tunnel, far_end);
  const netbuf chunk = netbuf::from_string(std::string(send_size, 'x'));
  vopa::semaphore window(0, window_sends);
  long long sent = 0;
  for (auto _ : state) {
    for (long long n = 0; n < bytes_per_iteration; n += send_size) {
      window.wait();
      netbuf data(chunk);
      netmt_packet_handled token = vopa::make_packet_handled(new window_credit(&window));
      client.transport->send(data, token);
    }
    sent += bytes_per_iteration;
    far_end.received().wait_for(sent);
  }
  state.SetBytesProcessed(sent);
  for (int n = 0; n < window_sends; ++n) window.wait();  // every token is back
}

void from_peer(benchmark::State& state, bool tunnel) {
  peer far_end(tunnel);
  connection client(tunnel, far_end);
  long long received = 0;
  for (auto _ : state) {
    far_end.write(bytes_per_iteration);
    received += bytes_per_iteration;
    client.sink->arrived.wait_for(received);
  }
  state.SetBytesProcessed(received);
}

void BM_WstunToPeer(benchmark::State& state) { to_peer(state, true); }
void BM_TcpToPeer(benchmark::State& state) { to_peer(state, false); }
void BM_WstunFromPeer(benchmark::State& state) { from_peer(state, true); }
void BM_TcpFromPeer(benchmark::State& state) { from_peer(state, false); }

// Repeated and compared by the median: loopback timings swing with the
// scheduler's placement of the threads.
BENCHMARK(BM_WstunToPeer)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TcpToPeer)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WstunFromPeer)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TcpFromPeer)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  vopa::init_make_socket();
  vopa::netmt_tcpip_init();
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double to = reporter.ratio("BM_TcpToPeer", "BM_WstunToPeer");
  const double from = reporter.ratio("BM_TcpFromPeer", "BM_WstunFromPeer");
  if (to > 0)
    std::printf("tunnel throughput / direct TCP throughput, 16 MiB to the peer: %.2f (goal >= 0.50)\n", to);
  if (from > 0)
    std::printf("tunnel throughput / direct TCP throughput, 16 MiB from the peer: %.2f (goal >= 0.50)\n", from);
  benchmark::Shutdown();
  return 0;
}
