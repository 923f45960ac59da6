#pragma once

// What the socket-layer benchmarks share: starting the runtime, waiting for a
// connection to be made, sinks that count or hand on what arrives, and a send
// window that keeps a bounded amount unwritten.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "runtime/semaphore.h"
#include "net/netmt_transport.h"
#include "net/socket_registry.h"
#include "net/tcpip_context.h"

// The runtime as the main program has it, with the socket layer; lives until
// the process ends.
inline void start_socket_layer() {
  static vopa::init runtime(nullptr);
  vopa::init_make_socket();
  vopa::netmt_tcpip_init();
}

// Counts bytes; other threads wait for a total.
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
// whose release gives its place back, so the sender runs at the pace of the
// connection without queueing everything at once.
class send_window {
 public:
  explicit send_window(int limit) : m_limit(limit), m_free(0, static_cast<unsigned>(limit)) {}
  // The tokens refer to this object: wait for every one of them.
  ~send_window() {
    for (int n = 0; n < m_limit; ++n) m_free.wait();
  }
  send_window(const send_window&) = delete;
  send_window& operator=(const send_window&) = delete;

  // Waits for a free place, then sends a copy of bytes (netbufs share their
  // storage, so that copies no bytes).
  void send(vopa::i_netmt_transport& transport, const vopa::netbuf& bytes) {
    m_free.wait();
    vopa::netbuf data(bytes);
    vopa::netmt_packet_handled token = vopa::make_packet_handled(new credit(&m_free));
    transport.send(data, token);
  }

 private:
  // The release of a handled token gives back one place.
  class credit : public vopa::refc_obj_class {
   public:
    explicit credit(vopa::semaphore* free) : m_free(free) {}
    ~credit() override { m_free->post(); }

   private:
    vopa::semaphore* m_free;
  };

  const int m_limit;
  vopa::semaphore m_free;
};
