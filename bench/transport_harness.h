#pragma once

// What the socket-layer benchmarks share: starting the runtime, loopback TCP
// pairs and the socket layer's transports on them, waiting for a connection
// to be made, sinks that count or hand on what arrives, and a send window
// that keeps a bounded amount unwritten.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "byte_counter.h"
#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "runtime/semaphore.h"
#include "net/fd_utils.h"
#include "net/netmt_transport.h"
#include "net/socket_registry.h"
#include "net/tcp_transport.h"
#include "net/tcpip_context.h"

// The runtime as the main program has it, with the socket layer; lives until
// the process ends.
inline void start_socket_layer() {
  static vopa::init runtime(nullptr);
  vopa::init_make_socket();
  vopa::netmt_tcpip_init();
}

[[noreturn]] inline void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// A connected loopback TCP pair (client, server), both blocking.
inline std::pair<int, int> loopback_pair() {
  const int listener = vopa::make_socket(AF_INET, SOCK_STREAM, 0);
  const int client = vopa::make_socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0 || client < 0) die("socket");
  vopa::fd_utils::set_nonblocking(listener, false);
  vopa::fd_utils::set_nonblocking(client, false);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    die("connect");
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (server < 0) die("accept");
  ::close(listener);
  return {client, server};
}

inline void set_no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}


// A sink that hands what arrives to a function, on the transport's executor,
// and tells when the connection has ended.
class function_sink : public vopa::i_netmt_sink {
 public:
  explicit function_sink(std::function<void(vopa::netbuf&)> on_received)
      : m_on_received(std::move(on_received)) {}

  vopa::semaphore closed{0, 0};

  void error(const vopa::exception&) override { closed.post(); }
  void received(vopa::netbuf& data, vopa::netmt_packet_handled&) override { m_on_received(data); }
  void queue_empty() override {}

 private:
  std::function<void(vopa::netbuf&)> m_on_received;
};

// A sink that adds the size of what arrives to a counter.
inline vopa::refc_obj<function_sink> counting_sink(byte_counter& counter) {
  return vopa::refc_obj<function_sink>(
      new function_sink([&counter](vopa::netbuf& data) { counter.add(data.size()); }));
}

namespace transport_harness_detail {

class connect_waiter : public vopa::i_netmt_connect_sink {
 public:
  explicit connect_waiter(vopa::refc_obj<vopa::i_netmt_sink> sink) : m_sink(std::move(sink)) {}
  void connected(vopa::refc_obj<vopa::i_netmt_transport> transport,
                 vopa::refc_obj<vopa::i_netmt_sink>& sink) override {
    sink = m_sink;
    m_transport = std::move(transport);
    m_done.post();
  }
  void failed(const vopa::exception& reason) override {
    std::fprintf(stderr, "connection failed: %s\n", reason.what());
    std::exit(1);
  }
  vopa::refc_obj<vopa::i_netmt_transport> wait() {
    m_done.wait();
    return m_transport;
  }

 private:
  vopa::refc_obj<vopa::i_netmt_sink> m_sink;
  vopa::refc_obj<vopa::i_netmt_transport> m_transport;
  vopa::semaphore m_done{0, 0};
};

}  // namespace transport_harness_detail

// Starts a connection by handing `open` a connect sink and waits until it is
// made; the transport then delivers to sink. A failed connection ends the
// program: a benchmark has nothing to measure without it.
inline vopa::refc_obj<vopa::i_netmt_transport> connect_and_wait(
    const std::function<void(vopa::refc_obj<vopa::i_netmt_connect_sink>)>& open,
    vopa::refc_obj<vopa::i_netmt_sink> sink) {
  vopa::refc_obj<transport_harness_detail::connect_waiter> waiter(
      new transport_harness_detail::connect_waiter(std::move(sink)));
  open(waiter);
  return waiter->wait();
}

// Sends with at most `limit` sends unwritten: each carries a handled token
// whose release counts it written, so the sender runs at the pace of the
// connection without queueing everything at once. A sender that finds the
// window full sleeps until half of it is free, as the kernel wakes a
// blocking socket's writer only once a good share of its buffer is free:
// waking it for every written send would make the benchmark measure the
// wake-ups of its own thread.
class send_window {
 public:
  explicit send_window(int limit) : m_limit(limit) {}
  // The tokens refer to this object: wait for every one of them.
  ~send_window() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_unwritten == 0; });
  }
  send_window(const send_window&) = delete;
  send_window& operator=(const send_window&) = delete;

  // Waits for a free place, then sends a copy of bytes (netbufs share their
  // storage, so that copies no bytes).
  void send(vopa::i_netmt_transport& transport, const vopa::netbuf& bytes) {
    {
      std::unique_lock<std::mutex> hold(m_mutex);
      if (m_unwritten == m_limit)
        m_changed.wait(hold, [this] { return m_unwritten <= m_limit / 2; });
      ++m_unwritten;
    }
    vopa::netbuf data(bytes);
    vopa::netmt_packet_handled token = vopa::make_packet_handled(new credit(this));
    transport.send(data, token);
  }

 private:
  // The release of a handled token counts one send written.
  class credit : public vopa::refc_obj_class {
   public:
    explicit credit(send_window* window) : m_window(window) {}
    ~credit() override { m_window->written(); }

   private:
    send_window* m_window;
  };

  // Wakes the sender when half the window has become free, and the
  // destructor when all of it has.
  void written() {
    std::lock_guard<std::mutex> hold(m_mutex);
    --m_unwritten;
    if (m_unwritten == m_limit / 2 || m_unwritten == 0) m_changed.notify_all();
  }

  const int m_limit;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_unwritten = 0;
};

// Hands a connected descriptor to the socket layer as a TCP socket (no-delay
// on), which reports its transport to receiver.
inline void start_tcp_socket(int fd, vopa::refc_obj<vopa::i_netmt_connect_sink> receiver) {
  vopa::fd_utils::set_nonblocking(fd, true);
  set_no_delay(fd);
  tcpip_common::tcp_socket::create(fd)->start("bench", std::move(receiver));
}

// The socket layer's transport on a connected descriptor, delivering to sink.
inline vopa::refc_obj<vopa::i_netmt_transport> start_transport(
    int fd, vopa::refc_obj<vopa::i_netmt_sink> sink) {
  return connect_and_wait(
      [fd](vopa::refc_obj<vopa::i_netmt_connect_sink> receiver) {
        start_tcp_socket(fd, std::move(receiver));
      },
      std::move(sink));
}
