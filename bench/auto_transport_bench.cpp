// The transport selection's first transport against a bare connect of the
// socket layer, both to the same loopback listener that accepts and closes.
//
// Ours: a selection whose first candidate is "direct" is built, get_next
// runs (building the list, then the attempt through the connect time-out,
// the TCP settings and the bridge) and returns the relay transport, which
// is then disconnected. The baseline: tcp_connect with a connect sink that
// wakes the caller, then a disconnect. Real time per connection.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "log/errlog.h"
#include "net/tcp_connect.h"
#include "ratio_reporter.h"
#include "transport/auto_transport.h"
#include "transport_harness.h"

namespace {

// A loopback listener whose thread accepts every connection and closes it.
class closing_listener {
 public:
  closing_listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 128) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("listener");
      std::exit(1);
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      while (true) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // shut down
        ::close(fd);
      }
    });
  }
  ~closing_listener() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

class quiet_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf&) override {}
  void broken() override {}
  void queue_empty() override {}
};

closing_listener& listener() {
  static closing_listener l;
  return l;
}

void BM_AutoTransportFirst(benchmark::State& state) {
  const std::map<std::string, std::string> options{
      {"connect", "127.0.0.1:" + std::to_string(listener().port())}, {"noreadopt", "1"}};
  vopa::object<rptTransportSink> sink(new quiet_sink);
  for (auto _ : state) {
    std::string last_success;
    vopa::AutoTransport selection(options, last_success);
    vopa::object<rptTransport> transport = selection.get_next(sink, false, 5, nullptr, nullptr, nullptr);
    if (!transport) {
      state.SkipWithError("no transport");
      return;
    }
    transport.get()->disconnect();
  }
}

void BM_BareTcpConnect(benchmark::State& state) {
  const int port = listener().port();
  for (auto _ : state) {
    vopa::refc_obj<vopa::i_netmt_transport> transport = connect_and_wait(
        [&](vopa::refc_obj<vopa::i_netmt_connect_sink> sink) { vopa::tcp_connect(sink, "127.0.0.1", port); },
        vopa::refc_obj<vopa::i_netmt_sink>());
    transport->disconnect();
  }
}

BENCHMARK(BM_AutoTransportFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareTcpConnect)->Unit(benchmark::kMicrosecond)->UseRealTime();

void discard_line(const char*, unsigned long) {}

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  // Every attempt logs the list and its outcome; keep the lines off the
  // console.
  vopa::errlog::set_logline_callback_all(&discard_line);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"first transport vs bare tcp_connect", "BM_AutoTransportFirst", "BM_BareTcpConnect"}});
  benchmark::Shutdown();
  return 0;
}
