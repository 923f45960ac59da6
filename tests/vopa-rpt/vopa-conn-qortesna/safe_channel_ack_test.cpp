#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "runtime/big_lock.h"
#include "text/time_text.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/safe_channel_control.h"
#include "vopa-rpt/vopa-conn-qortesna/safe_channel_fixture.h"

namespace {

using namespace sc_test;
using vopa::netbuf;
namespace control = vopa::safe_channel_control;

const std::string the_secret(32, 's');

std::atomic<long long> wall_ms{1'700'000'000'000LL};

// A real client against a desk played by the test, on the hooked wall clock.
class Acknowledgement : public SafeChannelFixture {
 protected:
  void SetUp() override {
    riro::x_get_ms_time = [] { return wall_ms.load(); };
  }
  void TearDown() override {
    SafeChannelFixture::TearDown();
    riro::x_get_ms_time = nullptr;
  }

  // First contact with the played desk on the client's next framed channel;
  // the desk sends its initial packet, so the client has counted one.
  void connect() {
    client = make(switchboard::client);
    pipe = &board.next_for(switchboard::client);
    desk = std::make_unique<played_peer>(*pipe, switchboard::desk);
    start(client, "version c");
    ASSERT_TRUE(play_desk_handshake(*desk, the_secret, true, 0));
    desk->send(-1, netbuf::from_string("version d"));
    ASSERT_TRUE(client.owner->wait_status("session_connect"));
    ASSERT_TRUE(client.owner->wait_payloads(1));
    { vopa::big_lock_guard barrier; }  // its acknowledgement check has run too
  }
  // The desk sends n whole payloads on sub-channel 5 and waits until the
  // client has handled them and whatever it wrote back has arrived.
  void desk_sends(int n) {
    const std::size_t before = client.owner->payloads().size();
    for (int i = 0; i < n; ++i) desk->send(5, whole_piece("p" + std::to_string(i)));
    ASSERT_TRUE(client.owner->wait_payloads(before + n));
    { vopa::big_lock_guard barrier; }  // the client's handling of the last one is over
    ASSERT_TRUE(pipe->wait_drained());
  }

  end client;
  memory_pipe* pipe = nullptr;
  std::unique_ptr<played_peer> desk;
};

struct ack_step {
  long long advance_ms;  // moved on the wall clock before the packets
  int packets;
};

struct ack_case {
  const char* name;
  std::vector<ack_step> steps;
  std::vector<unsigned long long> acknowledged;
};
void PrintTo(const ack_case& c, std::ostream* os) { *os << c.name; }


class AckTable : public Acknowledgement, public testing::WithParamInterface<ack_case> {};

// The desk's initial packet is the first data packet the client counts.
TEST_P(AckTable, AcknowledgesOnTheTenthThenEveryThousandthOrAfterThreeSeconds) {
  const ack_case& c = GetParam();
  connect();
  for (const ack_step& step : c.steps) {
    wall_ms += step.advance_ms;
    desk_sends(step.packets);
  }
  EXPECT_EQ(acknowledgements(*desk), c.acknowledged);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, AckTable,
    testing::Values(ack_case{"tenth", {{0, 11}}, {10}},
                    ack_case{"thousand_and_tenth", {{0, 1011}}, {10, 1010}},
                    ack_case{"three_seconds_after_the_resume", {{0, 4}, {3000, 1}, {0, 5}}, {6}},
                    ack_case{"not_quite_three_seconds", {{0, 4}, {2999, 1}, {0, 4}}, {10}},
                    ack_case{"three_seconds_after_an_ack", {{0, 9}, {3000, 1}, {2999, 1}, {1, 1}},
                             {10, 11, 13}},
                    ack_case{"no_data_no_ack", {{60000, 0}}, {}}),
    [](const testing::TestParamInfo<ack_case>& info) { return info.param.name; });

// Records 1..9 sent, the desk acknowledges 2, the link breaks, and the
// desk's resume reports 5: 3..5 go, 6..9 are written again in order.
TEST_F(Acknowledgement, ResumeTrimsWhatThePeerHasAndResendsTheRest) {
  log_capture log;
  connect();
  ASSERT_TRUE(desk->wait_data(1));  // the client's initial packet, number 1
  for (int n = 2; n <= 9; ++n) client.channel->send(3, netbuf::from_string("p" + std::to_string(n)));
  ASSERT_TRUE(desk->wait_data(9));
  // The backlog of sub-channel 3 is its kept payloads; other sub-channels
  // have none.
  EXPECT_EQ(client.channel->unsent_bytes(3), 16);
  EXPECT_EQ(client.channel->unsent_bytes(4), 0);
  desk->send(-2, control::encode_rcount(2));
  ASSERT_TRUE(eventually([&] { return client.channel->current_counters().sent_records == 7; }));
  EXPECT_EQ(client.channel->unsent_bytes(3), 14);

  pipe->cut();
  ASSERT_TRUE(client.owner->wait_status("broken"));
  memory_pipe& second = board.next_for(switchboard::client);
  played_peer resumed(second, switchboard::desk);
  client.channel->reconnect();
  ASSERT_TRUE(play_desk_handshake(resumed, the_secret, false, 5));
  ASSERT_TRUE(client.owner->wait_status("session_connect", 2));
  ASSERT_TRUE(resumed.wait_data(4));
  std::vector<std::string> resent;
  for (const auto& [sub_channel, packet] : resumed.data()) {
    netbuf piece = netbuf::from_string(packet);
    EXPECT_EQ(vopa::safe_channel_trailer::take(piece), 0);
    EXPECT_EQ(sub_channel, 3);
    resent.push_back(piece.to_string());
  }
  EXPECT_EQ(resent, (std::vector<std::string>{"p6", "p7", "p8", "p9"}));
  EXPECT_EQ(log.matching("deleted already send packets 3-5").size(), 1u);
  EXPECT_EQ(log.matching("resending unsent packets 6-9").size(), 1u);
  EXPECT_EQ(log.matching("reliable channel: done").size(), 1u);
  // Still kept until acknowledged; new packets go on from 10.
  const vopa::rptSafeChannel::counters now = client.channel->current_counters();
  EXPECT_EQ(now.sent_records, 4u);
  EXPECT_EQ(now.sent_count, 9u);
  EXPECT_EQ(client.channel->unsent_bytes(3), 8);
}

struct excess_case {
  const char* name;
  bool in_resume;  // the count comes in the resume, else in an "rcount"
};
void PrintTo(const excess_case& c, std::ostream* os) { *os << c.name; }


class ExcessCount : public Acknowledgement, public testing::WithParamInterface<excess_case> {};

// A peer that claims more than was ever sent is refused; nothing is trimmed.
TEST_P(ExcessCount, IsAProtocolErrorThatKeepsTheRecords) {
  connect();
  ASSERT_TRUE(desk->wait_data(1));
  client.channel->send(3, netbuf::from_string("p2"));
  ASSERT_TRUE(desk->wait_data(2));
  memory_pipe* link = pipe;
  std::unique_ptr<played_peer> peer = std::move(desk);
  if (GetParam().in_resume) {
    pipe->cut();
    ASSERT_TRUE(client.owner->wait_status("broken"));
    link = &board.next_for(switchboard::client);
    peer = std::make_unique<played_peer>(*link, switchboard::desk);
    client.channel->reconnect();
    ASSERT_TRUE(play_desk_handshake(*peer, the_secret, false, 3));
  } else {
    peer->send(-2, control::encode_rcount(3));
  }
  ASSERT_TRUE(client.owner->wait_status("invalid_reconnect"));
  ASSERT_TRUE(peer->sink->wait_broken());
  const vopa::rptSafeChannel::counters now = client.channel->current_counters();
  EXPECT_EQ(now.sent_count, 2u);
  EXPECT_EQ(now.sent_records, 2u);
}

INSTANTIATE_TEST_SUITE_P(Where, ExcessCount,
                         testing::Values(excess_case{"acknowledgement", false},
                                         excess_case{"resume", true}),
                         [](const testing::TestParamInfo<excess_case>& info) {
                           return info.param.name;
                         });

}  // namespace
