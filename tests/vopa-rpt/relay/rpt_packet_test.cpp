#include "relay/rpt_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "runtime/manual_executor.h"
#include "relay/memory_transport.h"

namespace {

using vopa_test::memory_transport;
using vopa_test::recording_sink;

// A packet transport started on an in-memory transport, with a user whose
// events run only when the test drives the executor.
class RptPacketTest : public testing::Test {
 protected:
  void SetUp() override { make(vopa::rptPacket::control_rpc_max_payload); }

  void make(int cap) {
    packet = vopa::object<vopa::rptPacket>(new vopa::rptPacket(events, cap));
    packet->set_sink(sink);
    lower = vopa::object<memory_transport>(new memory_transport);
    lower->set_sink(packet);
    packet->start(lower);
  }

  // Feeds the chunks one by one and runs the events they produced.
  void feed(const std::vector<std::string>& chunks) {
    for (const std::string& chunk : chunks) lower->deliver(chunk);
    events.execute_tasks();
  }

  vopa_test::manual_executor events;
  vopa::object<recording_sink> sink{new recording_sink};
  vopa::object<vopa::rptPacket> packet;
  vopa::object<memory_transport> lower;
};

TEST_F(RptPacketTest, SendFramesEachPayload) {
  packet->send(vopa::netbuf::from_string("hello"));
  packet->send(vopa::netbuf());
  EXPECT_EQ(lower->sent(), (std::vector<std::string>{"5\nhello", "0\n"}));
}

TEST_F(RptPacketTest, PacketsSentBeforeStartLeaveInOneWrite) {
  packet = vopa::object<vopa::rptPacket>(new vopa::rptPacket(events, 100));
  packet->send(vopa::netbuf::from_string("ab"));
  packet->send(vopa::netbuf::from_string("c"));
  vopa::object<memory_transport> later(new memory_transport);
  packet->start(later);
  EXPECT_EQ(later->sent(), (std::vector<std::string>{"2\nab1\nc"}));
}

// How byte chunks from below become packets for the user.
TEST_F(RptPacketTest, FramingTable) {
  struct row {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> packets;
  };
  const std::vector<row> rows{
      {"one packet", {"3\nabc"}, {"abc"}},
      {"empty payload", {"0\n"}, {""}},
      {"two packets in one read", {"1\na2\nbc"}, {"a", "bc"}},
      {"length line split across reads", {"1", "0\n0123456789"}, {"0123456789"}},
      {"payload split across reads", {"6\nab", "cd", "ef"}, {"abcdef"}},
      {"incomplete payload waits", {"4\nabc"}, {}},
      {"OK line is dropped", {"OK\n2\nhi"}, {"hi"}},
      {"leading zeros", {"002\nhi"}, {"hi"}},
      {"line feed at the 20th byte", {std::string(18, '0') + "2\nhi"}, {"hi"}},
      {"19 bytes without a line feed wait", {std::string(19, '0')}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    sink->packets.clear();
    make(vopa::rptPacket::control_rpc_max_payload);
    feed(r.chunks);
    EXPECT_EQ(sink->packets, r.packets);
    EXPECT_EQ(sink->broken_events, 0);
    EXPECT_EQ(lower->disconnects(), 0);
  }
}

// Length lines a peer must not get away with: each one disconnects the
// transport below and gives the user exactly one broken event.
TEST_F(RptPacketTest, BadLengthLinesDisconnect) {
  struct row {
    const char* name;
    std::string bytes;
  };
  const std::vector<row> rows{
      {"negative", "-1\n"},
      {"no digits", "x\n"},
      {"digits then junk", "12x\nabcdefghijkl"},
      {"leading space", " 1\na"},
      {"empty line", "\n"},
      {"20 bytes without a line feed", std::string(20, '1')},
      {"line feed past the 20th byte", std::string(19, '0') + "1\na"},
      {"above the cap", "11\n"},
      {"beyond 32 bits", "99999999999\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    sink->broken_events = 0;
    make(10);
    feed({"1\na", r.bytes});
    EXPECT_EQ(sink->packets.back(), "a");
    EXPECT_EQ(sink->broken_events, 1);
    EXPECT_EQ(lower->disconnects(), 1);
    sink->packets.clear();
  }
}

TEST_F(RptPacketTest, PayloadAtTheCapIsAccepted) {
  make(10);
  feed({"10\n0123456789"});
  EXPECT_EQ(sink->packets, (std::vector<std::string>{"0123456789"}));
}

TEST_F(RptPacketTest, EventsWaitForTheExecutor) {
  lower->deliver("1\na");
  EXPECT_TRUE(sink->packets.empty());
  events.execute_tasks();
  EXPECT_EQ(sink->packets, (std::vector<std::string>{"a"}));
}

TEST_F(RptPacketTest, BytesWithoutSinkWaitForTheNextRead) {
  packet->set_sink(vopa::object<rptTransportSink>());
  feed({"1\na"});
  packet->set_sink(sink);
  feed({"1\nb"});
  EXPECT_EQ(sink->packets, (std::vector<std::string>{"a", "b"}));
}

TEST_F(RptPacketTest, SecondDisconnectChangesNothing) {
  packet->disconnect();
  packet->disconnect();
  events.execute_tasks();
  EXPECT_EQ(sink->broken_events, 1);
  EXPECT_EQ(lower->disconnects(), 1);
}

TEST_F(RptPacketTest, BrokenBelowTellsTheUserOnce) {
  lower->end();
  events.execute_tasks();
  EXPECT_EQ(sink->broken_events, 1);
}

TEST_F(RptPacketTest, ControlCallsPassDown) {
  std::string reply;
  packet->ioctl("get_dst", reply);
  EXPECT_EQ(reply, "re:get_dst");
  EXPECT_EQ(packet->last_received(), 42);
  packet->no_delay();
  EXPECT_EQ(lower->no_delays, 1);

  packet->disconnect();
  packet->no_delay();
  EXPECT_THROW(packet->last_received(), vopa::exception);
  EXPECT_THROW(packet->ioctl("get_dst", reply), vopa::exception);
}

TEST(RptPacket, RefusesEmptyExecutorAndNegativeCap) {
  vopa_test::manual_executor events;
  EXPECT_THROW(vopa::rptPacket(vopa::executor{}, 10), vopa::exception);
  EXPECT_THROW(vopa::rptPacket(events, -1), vopa::exception);
}

}  // namespace
