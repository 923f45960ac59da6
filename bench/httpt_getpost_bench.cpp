// 16 MiB on loopback through the GET/POST tunnel against the socket layer's
// TCP transport sending the same to a plain reading socket in this binary.
//
// The tunnel's peer is a minimal relay in this program: one blocking thread
// per connection. Upload: the tunnel's POST bodies, counted by the peer
// (its GETs are answered with a body that never comes). Download: the peer
// streams GET bodies of 16 MiB one after another, counted by the tunnel's
// data sink. Both include the tunnel's pause of 50 to 99 ms between one
// request and the next: a POST carries at most 999999 bytes, a GET what the
// relay announces.
//
// After the runs each tunnel direction's throughput is printed as a share of
// the direct transport's.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/init.h"
#include "base/netbuf.h"
#include "base/semaphore.h"
#include "net/fd_utils.h"
#include "net/netmt_transport.h"
#include "net/socket_registry.h"
#include "net/tcp_transport.h"
#include "net/tcpip_context.h"
#include "ratio_reporter.h"
#include "tunnel/httpt_getpost_tunnel.h"

namespace {

using vopa::netbuf;
using vopa::netmt_packet_handled;
using vopa::refc_obj;

constexpr int chunk_size = 64 << 10;
constexpr long long stream_bytes = 16LL << 20;
constexpr int window_chunks = 64;  // 4 MiB unwritten at most on the direct transport

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// Counts bytes; the benchmark thread waits for a total.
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

bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::send(fd, data, length, MSG_NOSIGNAL);
    if (put <= 0) return false;
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) { return write_all(fd, bytes.data(), bytes.size()); }

// A loopback listener on a free port.
int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    die("listen");
  port = ntohs(address.sin_port);
  return fd;
}

// --- the minimal relay --------------------------------------------------------

class relay_peer {
 public:
  enum class direction { upload, download };

  explicit relay_peer(direction d) : m_direction(d), m_listener(listen_loopback(m_port)) {
    m_acceptor = std::thread([this] { accept_loop(); });
  }
  // The tunnel has closed its connections before.
  ~relay_peer() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    for (std::thread& t : m_connections) t.join();
    ::close(m_listener);
  }

  int port() const { return m_port; }
  byte_counter posted;  // POST body bytes

 private:
  void accept_loop() {
    while (!m_stop) {
      pollfd p{m_listener, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_connections.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // One request per connection, as the tunnel makes them.
  void serve(int fd) {
    std::string buffer;
    std::vector<char> chunk(chunk_size);
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (got <= 0) return;
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
    }
    const std::string head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    if (head.rfind("GET ", 0) == 0) {
      if (m_direction == direction::download) {
        if (!write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(stream_bytes) + "\r\n\r\n"))
          return;
        static const std::string body(chunk_size, 'd');
        for (long long left = stream_bytes; left > 0; left -= chunk_size)
          if (!write_all(fd, body.data(), static_cast<std::size_t>(std::min<long long>(left, chunk_size)))) return;
      } else if (!write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n")) {
        return;
      }
    } else {
      const std::size_t at = head.find("Content-Length: ");
      long long left = at == std::string::npos ? 0 : std::stoll(head.substr(at + 16));
      left -= static_cast<long long>(buffer.size());
      posted.add(static_cast<long long>(buffer.size()));
      while (left > 0) {
        const ssize_t got = ::recv(fd, chunk.data(), static_cast<std::size_t>(std::min<long long>(left, chunk_size)), 0);
        if (got <= 0) return;
        left -= got;
        posted.add(got);
      }
      if (!write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
    }
    while (::recv(fd, chunk.data(), chunk.size(), 0) > 0) {
    }
  }

  direction m_direction;
  int m_port = 0;
  int m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::vector<std::thread> m_connections;  // touched by the acceptor, then the destructor
};

// --- the tunnel's caller --------------------------------------------------------

// Counts what arrives; tells when the connection has ended.
class counting_sink : public vopa::i_netmt_sink {
 public:
  byte_counter counted;
  vopa::semaphore closed{0, 0};
  void error(const vopa::exception&) override { closed.post(); }
  void received(netbuf& data, netmt_packet_handled&) override { counted.add(data.size()); }
  void queue_empty() override {}
};

class opener : public vopa::i_netmt_connect_sink {
 public:
  explicit opener(refc_obj<vopa::i_netmt_sink> sink) : m_sink(std::move(sink)) {}
  void connected(refc_obj<vopa::i_netmt_transport> transport, refc_obj<vopa::i_netmt_sink>& sink) override {
    sink = m_sink;
    transport_ = std::move(transport);
    done.post();
  }
  void failed(const vopa::exception& reason) override {
    std::fprintf(stderr, "tunnel failed: %s\n", reason.what());
    std::exit(1);
  }

  refc_obj<vopa::i_netmt_transport> transport_;
  vopa::semaphore done{0, 0};

 private:
  refc_obj<vopa::i_netmt_sink> m_sink;
};

struct tunnel {
  refc_obj<counting_sink> sink{new counting_sink};
  refc_obj<vopa::i_netmt_transport> transport;

  explicit tunnel(int port) {
    refc_obj<opener> open(new opener(sink));
    vopa::httpt_netmt(5000, open, "127.0.0.1:" + std::to_string(port), "127.0.0.1", {}, {});
    open->done.wait();
    transport = open->transport_;
  }
  ~tunnel() {
    transport->disconnect();
    sink->closed.wait();
  }
};

void BM_GetPostUpload(benchmark::State& state) {
  relay_peer peer(relay_peer::direction::upload);
  tunnel t(peer.port());
  const netbuf chunk = netbuf::from_string(std::string(chunk_size, 'u'));
  long long sent = 0;
  for (auto _ : state) {
    for (long long n = 0; n < stream_bytes; n += chunk_size) {
      netbuf data(chunk);
      t.transport->send(data);
    }
    sent += stream_bytes;
    peer.posted.wait_for(sent);
  }
  state.SetBytesProcessed(sent);
}

void BM_GetPostDownload(benchmark::State& state) {
  relay_peer peer(relay_peer::direction::download);
  tunnel t(peer.port());
  long long received = 0;
  for (auto _ : state) {
    received += stream_bytes;
    t.sink->counted.wait_for(received);
  }
  state.SetBytesProcessed(received);
}

// --- the direct TCP transport ---------------------------------------------------

// The release of a handled token gives back one unit of the send window.
class window_credit : public vopa::refc_obj_class {
 public:
  explicit window_credit(vopa::semaphore* window) : m_window(window) {}
  ~window_credit() override { m_window->post(); }

 private:
  vopa::semaphore* m_window;
};

void BM_DirectTcp(benchmark::State& state) {
  int port = 0;
  const int listener = listen_loopback(port);
  refc_obj<counting_sink> sender_sink(new counting_sink);
  refc_obj<opener> open(new opener(sender_sink));
  const int client = vopa::make_socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  vopa::fd_utils::set_nonblocking(client, false);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (server < 0) die("accept");
  vopa::fd_utils::set_nonblocking(client, true);
  tcpip_common::tcp_socket::create(client)->start("bench", open);
  open->done.wait();
  refc_obj<vopa::i_netmt_transport> transport = open->transport_;

  byte_counter counted;
  std::thread reader([&counted, server] {
    std::vector<char> buffer(chunk_size);
    for (;;) {
      const ssize_t got = ::read(server, buffer.data(), buffer.size());
      if (got <= 0) return;
      counted.add(got);
    }
  });

  const netbuf chunk = netbuf::from_string(std::string(chunk_size, 't'));
  vopa::semaphore window(0, window_chunks);
  long long sent = 0;
  for (auto _ : state) {
    for (long long n = 0; n < stream_bytes; n += chunk_size) {
      window.wait();
      netbuf data(chunk);
      netmt_packet_handled token = vopa::make_packet_handled(new window_credit(&window));
      transport->send(data, token);
    }
    sent += stream_bytes;
    counted.wait_for(sent);
  }
  state.SetBytesProcessed(sent);
  transport->disconnect();
  sender_sink->closed.wait();
  reader.join();
  ::close(server);
  for (int n = 0; n < window_chunks; ++n) window.wait();  // every token is back
}

// Repeated and compared by the median: loopback timings swing with the
// scheduler's placement of the threads.
BENCHMARK(BM_DirectTcp)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetPostUpload)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetPostDownload)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  vopa::init_make_socket();
  vopa::netmt_tcpip_init();
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double upload = reporter.ratio("BM_DirectTcp", "BM_GetPostUpload");
  const double download = reporter.ratio("BM_DirectTcp", "BM_GetPostDownload");
  if (upload > 0)
    std::printf("GET/POST upload throughput / direct TCP throughput (16 MiB): %.4f (goal >= 0.10)\n", upload);
  if (download > 0)
    std::printf("GET/POST download throughput / direct TCP throughput (16 MiB, 16 MiB GET bodies): %.4f (goal >= 0.10)\n",
                download);
  benchmark::Shutdown();
  return 0;
}
