#pragma once

// The two ends around a reconnecting filter in its tests: the user's sink
// that records packets and ends, and an underlying transport in memory that
// the test answers by hand.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/net_test_support.h"
#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "runtime/rec_mutex.h"
#include "runtime/scheduler.h"
#include "runtime/scheduler_probes.h"

namespace rq_test {

// The driven clock (sched_test::driven_clock) for a case whose connections
// read it on their own threads: put in and taken out holding the big lock
// and the scheduler's lock, under which those threads read it, so that the
// change of clocks is ordered with their reads. Declare it as a fixture
// member, so that it goes only after TearDown has ended the connections.
class locked_driven_clock {
 public:
  explicit locked_driven_clock(long long start) {
    vopa::big_lock_guard big;
    vopa::rec_lock tasks(vopa::task_lock());
    m_clock.emplace(start);
  }
  ~locked_driven_clock() {
    vopa::big_lock_guard big;
    vopa::rec_lock tasks(vopa::task_lock());
    m_clock.reset();
  }
  locked_driven_clock(const locked_driven_clock&) = delete;
  locked_driven_clock& operator=(const locked_driven_clock&) = delete;

  // sched_test::driven_clock::set: the clock at t and a pass of the
  // scheduler made at that time.
  void set(long long t) { m_clock->set(t); }

 private:
  std::optional<sched_test::driven_clock> m_clock;
};

// The user of a filtered connection: each packet it receives, and how often
// it heard broken() and queue_empty().
class packet_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf& data) override {
    m_events.update([&] { m_packets.push_back(data.to_string()); });
  }
  void broken() override {
    m_events.update([&] { ++m_broken; });
  }
  void queue_empty() override {
    m_events.update([&] { ++m_queue_empty; });
  }

  bool wait_packets(std::size_t n) {
    return m_events.wait_for([&] { return m_packets.size() >= n; });
  }
  bool wait_broken() {
    return m_events.wait_for([&] { return m_broken > 0; });
  }
  std::vector<std::string> packets() { return read([&] { return m_packets; }); }
  int broken_count() { return read([&] { return m_broken; }); }
  int queue_empty_count() { return read([&] { return m_queue_empty; }); }

 private:
  template <class F>
  auto read(F f) -> decltype(f()) {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return f();
  }

  net_test::waiter m_events;
  std::vector<std::string> m_packets;
  int m_broken = 0;
  int m_queue_empty = 0;
};

// An underlying transport in memory. What the filter sends is kept; the
// test delivers the relay's bytes, breaks it or drains it, each under the
// big lock as a real transport's events come. A disconnect, from the filter
// or a break, tells the sink broken() once and lets go of it.
class memory_transport : public rptTransport {
 public:
  void send(const vopa::netbuf& data) override {
    m_events.update([&] { m_sent.push_back(data); });
  }
  void disconnect() override {
    vopa::object<rptTransportSink> sink;
    {
      vopa::big_lock_guard lock;
      sink.swap(m_sink);
    }
    m_events.update([&] { ++m_disconnects; });
    if (sink) sink->broken();
  }
  void set_sink(vopa::object<rptTransportSink> sink) override {
    vopa::big_lock_guard lock;
    m_sink = std::move(sink);
  }
  void no_delay() override {
    m_events.update([&] { ++m_no_delay; });
  }
  int64_t last_received() override { return 0; }
  void ioctl(const std::string& request, std::string& reply) override { reply = "answer to " + request; }

  // The relay's side.
  void deliver(const std::string& bytes) {
    vopa::big_lock_guard lock;
    vopa::object<rptTransportSink> sink = m_sink;
    if (sink) sink->received(vopa::netbuf::from_string(bytes));
  }
  void drained() {
    vopa::big_lock_guard lock;
    vopa::object<rptTransportSink> sink = m_sink;
    if (sink) sink->queue_empty();
  }
  // The connection breaks underneath.
  void cut() {
    vopa::object<rptTransportSink> sink;
    {
      vopa::big_lock_guard lock;
      sink.swap(m_sink);
    }
    if (sink) sink->broken();
  }
  // A sink that has been replaced still hears this transport's events: a
  // late callback.
  vopa::object<rptTransportSink> current_sink() {
    vopa::big_lock_guard lock;
    return m_sink;
  }

  bool wait_sent(std::size_t n) {
    return m_events.wait_for([&] { return m_sent.size() >= n; });
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    std::vector<std::string> out;
    for (const vopa::netbuf& b : m_sent) out.push_back(b.size() > 1024 ? b.to_string().substr(0, 8) : b.to_string());
    return out;
  }
  std::size_t sent_count() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_sent.size();
  }
  int disconnects() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_disconnects;
  }
  int no_delays() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_no_delay;
  }

 private:
  vopa::object<rptTransportSink> m_sink;
  net_test::waiter m_events;
  std::vector<vopa::netbuf> m_sent;
  int m_disconnects = 0;
  int m_no_delay = 0;
};

}  // namespace rq_test
