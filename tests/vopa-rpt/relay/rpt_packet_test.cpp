#include "relay/rpt_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "runtime/manual_executor.h"
#include "relay/memory_transport.h"
#include "tls/log_capture.h"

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
      {"21 bytes without a line feed", std::string(21, '1')},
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

// A recorded stream cut in two at every offset, and fed byte by byte, gives
// the packets of the whole.
TEST_F(RptPacketTest, EverySplitGivesTheSamePackets) {
  const std::string stream = "OK\n3\nabc0\nOK\n12\n0123456789ab1\n\n008\nlast\none";
  const std::vector<std::string> packets{"abc", "", "0123456789ab", "\n", "last\none"};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    sink->packets.clear();
    make(vopa::rptPacket::control_rpc_max_payload);
    feed({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(sink->packets, packets);
    EXPECT_EQ(sink->broken_events, 0);
  }
  sink->packets.clear();
  make(vopa::rptPacket::control_rpc_max_payload);
  for (char c : stream) feed({std::string(1, c)});
  EXPECT_EQ(sink->packets, packets);
}

// Two packet transports joined by in-memory transports: every packet of a
// long run arrives whole and in order.
TEST(RptPacket, ThousandPacketsArriveInOrder) {
  vopa_test::manual_executor events;
  vopa::object<recording_sink> far_user(new recording_sink);
  vopa::object<vopa::rptPacket> near_end(new vopa::rptPacket(events, 4096));
  vopa::object<vopa::rptPacket> far_end(new vopa::rptPacket(events, 4096));
  far_end->set_sink(far_user);
  vopa::object<memory_transport> near_lower(new memory_transport);
  vopa::object<memory_transport> far_lower(new memory_transport);
  memory_transport::connect(*near_lower, *far_lower);
  near_lower->set_sink(near_end);
  far_lower->set_sink(far_end);

  std::vector<std::string> sent;
  for (int i = 0; i < 1000; ++i) {
    sent.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), 'x'));
    near_end->send(vopa::netbuf::from_string(sent.back()));
    if (i == 499) {
      // Half of them wait for the start and leave in one write.
      near_end->start(near_lower);
      far_end->start(far_lower);
    }
  }
  events.execute_tasks();
  EXPECT_EQ(far_user->packets, sent);
  EXPECT_EQ(near_lower->sent().size(), 501u);

  near_lower->end();
  far_lower->end();
  events.execute_tasks();
}

// After a disconnect nothing is kept for a start that would send it on:
// frames from before are freed and later sends are dropped with a log line.
TEST(RptPacket, SendsAfterDisconnectAreDroppedAndLogged) {
  log_capture log;
  vopa_test::manual_executor events;
  vopa::object<vopa::rptPacket> packet(new vopa::rptPacket(events, 100));
  packet->send(vopa::netbuf::from_string("kept"));
  packet->disconnect();
  packet->send(vopa::netbuf::from_string("late"));
  packet->send(vopa::netbuf());

  vopa::object<memory_transport> later(new memory_transport);
  packet->start(later);
  EXPECT_TRUE(later->sent().empty());
  EXPECT_EQ(log.matching("vopa::rptPacket::send: dropped after disconnect").size(), 2u);
  EXPECT_EQ(log.matching("dropped after disconnect: 4 bytes").size(), 1u);
}

TEST_F(RptPacketTest, PayloadAtTheCapIsAccepted) {
  make(10);
  feed({"10\n0123456789"});
  EXPECT_EQ(sink->packets, (std::vector<std::string>{"0123456789"}));
}

// The control RPC's cap: 4 MiB waits for its payload, one byte more ends
// the connection as soon as the length line is complete.
TEST_F(RptPacketTest, ControlRpcCapIsFourMiB) {
  feed({"4194304\n"});
  EXPECT_EQ(sink->broken_events, 0);
  make(vopa::rptPacket::control_rpc_max_payload);
  feed({"4194305\n"});
  EXPECT_EQ(sink->broken_events, 1);
  EXPECT_EQ(lower->disconnects(), 1);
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
