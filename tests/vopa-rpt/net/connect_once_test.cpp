#include "net/connect_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/refc_obj.h"

namespace {

// A transport that only counts how often it was closed.
class counted_transport : public vopa::i_netmt_transport {
 public:
  void ioctl(const std::string&, std::string&) override {}
  void send(vopa::netbuf&, vopa::netmt_packet_handled&) override {}
  void disconnect() override { ++disconnects; }
  vopa::executor executor() override { return {}; }

  std::atomic<int> disconnects{0};
};

// Counts the outcomes it hears.
class counted_connect_sink : public vopa::i_netmt_connect_sink {
 public:
  void connected(vopa::refc_obj<vopa::i_netmt_transport>, vopa::refc_obj<vopa::i_netmt_sink>&) override {
    ++connects;
  }
  void failed(const vopa::exception& reason) override {
    ++failures;
    last_reason = reason.description();
  }

  int outcomes() const { return connects + failures; }

  std::atomic<int> connects{0};
  std::atomic<int> failures{0};
  std::string last_reason;
};

enum class outcome { connected, failed };

// What the layer holding the sink does for one outcome it gets.
void report(vopa::netmt_connect_once& once, outcome what, const vopa::refc_obj<counted_transport>& transport) {
  if (what == outcome::failed) {
    once.failed(vopa::exception("refused"));
    return;
  }
  vopa::refc_obj<vopa::i_netmt_transport> arrived(transport);
  if (vopa::refc_obj<vopa::i_netmt_connect_sink> sink = once.take_or_close(arrived)) {
    vopa::refc_obj<vopa::i_netmt_sink> events;
    sink->connected(arrived, events);
  }
}

// Only the first outcome reaches the sink; a connection that arrives after
// it is closed, since nobody waits for it.
TEST(NetmtConnectOnce, OnlyTheFirstOutcomeIsTold) {
  struct sequence_case {
    const char* name;
    std::vector<outcome> outcomes;
    int connects, failures, closed;
  };
  const sequence_case cases[] = {
      {"connected", {outcome::connected}, 1, 0, 0},
      {"failed", {outcome::failed}, 0, 1, 0},
      {"connected, then failed", {outcome::connected, outcome::failed}, 1, 0, 0},
      {"failed, then connected", {outcome::failed, outcome::connected}, 0, 1, 1},
      {"connected twice", {outcome::connected, outcome::connected}, 1, 0, 1},
      {"failed twice", {outcome::failed, outcome::failed}, 0, 1, 0},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.name);
    vopa::refc_obj<counted_connect_sink> sink(new counted_connect_sink);
    vopa::netmt_connect_once once{vopa::refc_obj<vopa::i_netmt_connect_sink>(sink)};
    vopa::refc_obj<counted_transport> transport(new counted_transport);
    for (outcome o : c.outcomes) report(once, o, transport);
    EXPECT_EQ(sink->connects, c.connects);
    EXPECT_EQ(sink->failures, c.failures);
    EXPECT_EQ(transport->disconnects, c.closed);
    EXPECT_FALSE(once.pending());
    if (c.failures) {
      EXPECT_EQ(sink->last_reason, "refused");
    }
  }
}

TEST(NetmtConnectOnce, PeekLeavesTheSinkAndEmptyHoldsNothing) {
  vopa::refc_obj<counted_connect_sink> sink(new counted_connect_sink);
  vopa::netmt_connect_once once{vopa::refc_obj<vopa::i_netmt_connect_sink>(sink)};
  EXPECT_TRUE(once.pending());
  EXPECT_TRUE(once.peek() == vopa::refc_obj<vopa::i_netmt_connect_sink>(sink));
  EXPECT_TRUE(once.pending());
  EXPECT_TRUE(once.take());
  EXPECT_FALSE(once.peek());
  EXPECT_FALSE(once.take());

  vopa::netmt_connect_once empty;
  EXPECT_FALSE(empty.pending());
  empty.failed(vopa::exception("nobody"));  // nothing to tell
  vopa::refc_obj<counted_transport> transport(new counted_transport);
  EXPECT_FALSE(empty.take_or_close(vopa::refc_obj<vopa::i_netmt_transport>(transport)));
  EXPECT_EQ(transport->disconnects, 1);
}

// Threads report outcomes at the same moment, as a time-out and the
// connecting code do: the sink hears exactly one, every other connection is
// closed, and no handle is lost or dropped twice (the sink is gone with the
// last one).
TEST(NetmtConnectOnce, ExactlyOneOutcomeUnderRaces) {
  constexpr int rounds = 100;
  constexpr int threads = 4;
  for (int round = 0; round < rounds; ++round) {
    vopa::refc_obj<counted_connect_sink> sink(new counted_connect_sink);
    auto* once = new vopa::netmt_connect_once{vopa::refc_obj<vopa::i_netmt_connect_sink>(sink)};
    std::vector<vopa::refc_obj<counted_transport>> transports;
    for (int t = 0; t < threads; ++t) transports.emplace_back(new counted_transport);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        ++ready;
        while (ready.load() < threads) {
        }
        report(*once, t % 2 ? outcome::failed : outcome::connected, transports[t]);
      });
    }
    for (std::thread& w : workers) w.join();
    delete once;

    ASSERT_EQ(sink->outcomes(), 1) << "round " << round;
    int closed = 0;
    for (const auto& transport : transports) closed += transport->disconnects;
    // Each connection but the one told (if one was) is closed.
    EXPECT_EQ(closed, threads / 2 - sink->connects) << "round " << round;
    EXPECT_EQ(sink->refc_count(), 1) << "round " << round;
  }
}

}  // namespace
