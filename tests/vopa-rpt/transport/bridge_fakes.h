#pragma once

// Stand-ins for the two ends of the bridge: a socket-layer connection whose
// events the test delivers by hand, and a relay-stack sink that records what
// the adapter hands it.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/fake_socket_settings.h"
#include "net/net_test_support.h"
#include "net/netmt_transport.h"
#include "net/tcp_socket_interface.h"
#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"

namespace bridge_test {

// A socket-layer connection used on the test's thread. With own_thread it
// says it runs its own event thread, so the adapter's receiver is called
// directly; with a settings target it answers the TCP ioctls.
class fake_connection : public vopa::i_netmt_transport {
 public:
  fake_connection(bool own_thread, net_test::fake_socket_settings* tcp)
      : m_own_thread(own_thread), m_tcp(tcp) {}

  void ioctl(const std::string& request, std::string& reply) override {
    requests.push_back(request);
    if (m_own_thread && request == "own_thread") {
      reply = "1";
      return;
    }
    if (m_tcp) vopa::i_tcp_socket_interface_handle::implement_ioctl(m_tcp, request, reply);
  }
  void send(vopa::netbuf& data, vopa::netmt_packet_handled& token) override {
    sent.emplace_back();
    sent.back().swap(data);
    sent_with_token.push_back(!token.empty());
    token.reset();
  }
  void disconnect() override { ++disconnects; }
  vopa::executor executor() override { return vopa::executor::immediate(); }

  std::vector<std::string> requests;
  std::vector<vopa::netbuf> sent;
  std::vector<bool> sent_with_token;
  int disconnects = 0;

 private:
  bool m_own_thread;
  net_test::fake_socket_settings* m_tcp;
};

// Records the events of one relay transport; safe to read from the test's
// thread while a pool thread delivers. With throwing set, every callback
// throws after recording.
class recording_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf& data) override {
    enter();
    m_events.update([&] {
      m_bytes += data.to_string();
      ++m_received_calls;
      m_threads.push_back(std::this_thread::get_id());
    });
    leave();
  }
  void broken() override {
    enter();
    m_events.update([&] { ++m_broken; });
    leave();
  }
  void queue_empty() override {
    enter();
    m_events.update([&] { ++m_queue_empty; });
    leave();
  }

  bool throwing = false;

  // Waits until n bytes have arrived; the bytes so far.
  std::string wait_bytes(std::size_t n) {
    m_events.wait_for([&] { return m_bytes.size() >= n; });
    return read([&] { return m_bytes; });
  }
  bool wait_broken() {
    return m_events.wait_for([&] { return m_broken > 0; });
  }

  std::string bytes() { return read([&] { return m_bytes; }); }
  int broken_count() { return read([&] { return m_broken; }); }
  int queue_empty_count() { return read([&] { return m_queue_empty; }); }
  int received_calls() { return read([&] { return m_received_calls; }); }
  std::vector<std::thread::id> threads() { return read([&] { return m_threads; }); }
  // Callbacks that started while another was running.
  int overlaps() const { return m_overlaps.load(); }

 private:
  void enter() {
    if (m_inside.fetch_add(1) != 0) m_overlaps.fetch_add(1);
  }
  void leave() {
    m_inside.fetch_sub(1);
    if (throwing) throw vopa::exception("sink failure");
  }
  template <class F>
  auto read(F f) -> decltype(f()) {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return f();
  }

  net_test::waiter m_events;
  std::string m_bytes;
  int m_received_calls = 0;
  int m_broken = 0;
  int m_queue_empty = 0;
  std::vector<std::thread::id> m_threads;
  std::atomic<int> m_inside{0};
  std::atomic<int> m_overlaps{0};
};

}  // namespace bridge_test
