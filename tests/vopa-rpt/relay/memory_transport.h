#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/big_lock.h"
#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "rpt/rpt_transport.h"

namespace vopa_test {

// An in-memory lower transport. It records everything sent through it; the
// test plays the far end with deliver() and end(), which call the sink under
// the big lock as a real transport does. Two of them joined with connect()
// form a pair: what one sends, the other's sink receives.
class memory_transport : public rptTransport {
 public:
  bool fail_sends = false;

  static void connect(memory_transport& a, memory_transport& b) {
    a.m_peer = &b;
    b.m_peer = &a;
  }

  void send(const vopa::netbuf& data) override {
    if (fail_sends) throw vopa::exception::function("send");
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sent.push_back(data.to_string());
    }
    m_changed.notify_all();
    if (m_peer) m_peer->deliver(data.to_string());
  }

  void disconnect() override {
    vopa::object<rptTransportSink> sink;
    {
      vopa::big_lock_guard lock;
      sink.swap(m_sink);
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_disconnects;
    }
    m_changed.notify_all();
    if (sink) sink->broken();
  }

  void set_sink(vopa::object<rptTransportSink> sink) override {
    vopa::big_lock_guard lock;
    m_sink = std::move(sink);
  }
  void no_delay() override { ++no_delays; }
  int64_t last_received() override { return 42; }
  void ioctl(const std::string& request, std::string& reply) override { reply = "re:" + request; }

  // The far end sends `bytes`.
  void deliver(const std::string& bytes) {
    vopa::big_lock_guard lock;
    vopa::object<rptTransportSink> sink = m_sink;
    if (sink) sink->received(vopa::netbuf::from_string(bytes));
  }
  // The connection fails.
  void end() {
    vopa::object<rptTransportSink> sink;
    {
      vopa::big_lock_guard lock;
      sink.swap(m_sink);
    }
    if (sink) sink->broken();
  }

  // Waits until message `index` (counting from 0) has been sent and returns it.
  std::string wait_sent(std::size_t index) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_sent.size() > index; });
    return m_sent[index];
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }
  int disconnects() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_disconnects;
  }

  int no_delays = 0;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_sent;
  int m_disconnects = 0;
  vopa::object<rptTransportSink> m_sink;
  memory_transport* m_peer = nullptr;
};

// A sink that keeps every packet it receives and counts its ends.
struct recording_sink : rptTransportSink {
  std::vector<std::string> packets;
  int broken_events = 0;

  void received(const vopa::netbuf& data) override { packets.push_back(data.to_string()); }
  void broken() override { ++broken_events; }
  void queue_empty() override {}
};

}  // namespace vopa_test
