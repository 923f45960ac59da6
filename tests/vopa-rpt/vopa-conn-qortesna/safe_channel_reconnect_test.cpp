#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "runtime/big_lock.h"
#include "runtime/runtime_hooks.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/safe_channel_control.h"
#include "vopa-rpt/vopa-conn-qortesna/safe_channel_fixture.h"

namespace {

using namespace sc_test;
using vopa::netbuf;

class Reconnect : public SafeChannelFixture {};

enum class action { start, reconnect, cut };

struct step {
  action what;
  // Everything the owner has heard after the step, and the state it ends in.
  std::vector<std::string> statuses;
  int factory_calls;
  int state;
};

struct script_case {
  const char* name;
  // What the factory does on each call before handing out a channel.
  std::vector<const char*> outcomes;  // "ok", "repeat", "fail"
  std::vector<step> steps;
};
void PrintTo(const script_case& c, std::ostream* os) { *os << c.name; }


class FactoryTable : public Reconnect, public testing::WithParamInterface<script_case> {};

// A desk with nobody on the other side: what the owner hears from the
// factory's outcomes and its own requests.
TEST_P(FactoryTable, StatusSequence) {
  const script_case& c = GetParam();
  end desk = make(switchboard::desk);
  for (const char* outcome : c.outcomes) {
    const std::string kind = outcome;
    desk.factory->script.push_back([kind] {
      if (kind == "repeat") throw vopa::repeat_connect();
      if (kind == "fail") throw vopa::exception("no relay");
    });
  }
  for (const step& s : c.steps) {
    switch (s.what) {
      case action::start: start(desk, "version d"); break;
      case action::reconnect: desk.channel->reconnect(); break;
      case action::cut: board.current(switchboard::desk).cut(); break;
    }
    ASSERT_TRUE(eventually([&] {
      return desk.owner->statuses().size() >= s.statuses.size() &&
             desk.channel->current_counters().state == s.state &&
             desk.factory->calls() == s.factory_calls;
    })) << "after step " << (&s - c.steps.data());
    EXPECT_EQ(desk.owner->statuses(), s.statuses);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FactoryTable,
    testing::Values(
        script_case{"fetches_at_start", {"ok"}, {{action::start, {"connected"}, 1, 1}}},
        script_case{"repeat_connect_is_a_break",
                    {"repeat", "ok"},
                    {{action::start, {"broken"}, 1, 0},
                     {action::reconnect, {"broken", "connected"}, 2, 1}}},
        script_case{"other_failure",
                    {"fail", "ok"},
                    {{action::start, {"connect_failed"}, 1, 0},
                     {action::reconnect, {"connect_failed", "connected"}, 2, 1}}},
        script_case{"break_in_use",
                    {"ok"},
                    {{action::start, {"connected"}, 1, 1}, {action::cut, {"connected", "broken"}, 1, 0}}},
        script_case{"reconnect_in_use_takes_it_down_and_waits_for_the_next",
                    {"ok", "ok"},
                    {{action::start, {"connected"}, 1, 1},
                     {action::reconnect, {"connected", "broken"}, 1, 0},
                     {action::reconnect, {"connected", "broken", "connected"}, 2, 1}}}),
    [](const testing::TestParamInfo<script_case>& info) { return info.param.name; });

TEST_F(Reconnect, WithoutAFactoryTheFetchFails) {
  end desk = make(switchboard::desk);
  desk.channel->start(vopa::object<vopa::rptChannelFactory>(), -1, netbuf::from_string("v"));
  ASSERT_TRUE(desk.owner->wait_status("connect_failed"));
  EXPECT_EQ(desk.channel->current_counters().state, 0);
}

// The first framed channel of a pair is replaced; whatever it still says
// afterwards reaches nothing.
TEST_F(Reconnect, EventsOfAReplacedChannelAreIgnored) {
  end desk, client;
  first_contact(desk, client);
  board.current(switchboard::desk).cut();
  ASSERT_TRUE(desk.owner->wait_status("broken"));
  ASSERT_TRUE(client.owner->wait_status("broken"));
  desk.channel->reconnect();
  client.channel->reconnect();
  ASSERT_TRUE(desk.owner->wait_status("session_connect", 2));
  ASSERT_TRUE(client.owner->wait_status("session_connect", 2));
  const std::vector<std::string> statuses = desk.owner->statuses();
  const std::size_t payloads = desk.owner->payloads().size();

  const vopa::object<vopa::rptChannelSink> stale = desk.factory->sink_of(0);
  {
    vopa::big_lock_guard lock;
    stale->received_channel(7, whole_piece("stale"));
    stale->received_channel(-2, vopa::safe_channel_control::encode_rcount(0));
    stale->queue_empty();
    stale->broken();
  }
  desk.channel->send(7, netbuf::from_string("fresh"));
  ASSERT_TRUE(client.owner->wait_payloads(2));
  EXPECT_EQ(heard(client, 7), std::vector<std::string>{"fresh"});
  EXPECT_EQ(desk.owner->statuses(), statuses);
  EXPECT_EQ(desk.owner->payloads().size(), payloads);
  EXPECT_TRUE(desk.channel->current_counters().connected);
}

// The desk's factory returns only after the client's "init" has reached
// the new framed channel; the reliable channel still sees it.
TEST_F(Reconnect, ThePeersInitBeforeInstallIsNotLost) {
  end desk = make(switchboard::desk);
  end client = make(switchboard::client);
  desk.factory->after_start = [](memory_pipe& pipe) {
    ASSERT_TRUE(pipe.wait_delivered(switchboard::desk, 1));
  };
  start(client, "version c");
  start(desk, "version d");
  ASSERT_TRUE(desk.owner->wait_status("session_connect"));
  ASSERT_TRUE(client.owner->wait_status("session_connect"));
  ASSERT_TRUE(desk.owner->wait_payloads(1));
  EXPECT_EQ(heard(desk, -1), std::vector<std::string>{"version c"});
}

std::atomic<long long> relative_ms{0};
std::atomic<long long> relative_reads{0};

// The relative clock stands still at relative_ms while the test lives.
struct hooked_relative_clock {
  hooked_relative_clock() {
    relative_ms = 1'000'000;
    vopa::x_relative_time = [] {
      ++relative_reads;
      return relative_ms.load();
    };
  }
  ~hooked_relative_clock() { vopa::x_relative_time = nullptr; }
};

// With nowhere for the data to go, the stop waits for its deadline on the
// relative clock and then ends, saying what it dropped.
TEST_F(Reconnect, StopWithNowhereToSendEndsAtTheDeadline) {
  log_capture log;
  hooked_relative_clock clock;
  end desk = make(switchboard::desk);
  desk.factory->script.push_back([] { throw vopa::exception("no relay"); });
  start(desk, "version d");
  ASSERT_TRUE(desk.owner->wait_status("connect_failed"));
  desk.channel->send(4, netbuf::from_string("left"));
  desk.channel->send(4, netbuf::from_string("behind"));
  desk.channel->stop(5, false);
  desk.channel->stop(60, false);  // neither a second task nor a later deadline

  relative_ms += 5'000;  // at the deadline: not past it
  const long long reads = relative_reads;
  ASSERT_TRUE(eventually([&] { return relative_reads >= reads + 5; }));
  EXPECT_EQ(desk.channel->current_counters().state, 0);
  EXPECT_TRUE(log.matching("stopped at the deadline").empty());

  relative_ms += 1'000;
  ASSERT_TRUE(desk.owner->wait_status("stopped"));
  ASSERT_TRUE(eventually([&] { return !desk.channel->current_counters().thread_running; }));
  EXPECT_EQ(desk.channel->current_counters().state, -1);
  EXPECT_EQ(log.matching("stopped at the deadline with 2 payloads (10 bytes) unsent").size(), 1u);
}

TEST_F(Reconnect, CleanStopEndsAtOnceAndNothingRevivesTheChannel) {
  log_capture log;
  end desk = make(switchboard::desk);
  desk.factory->script.push_back([] { throw vopa::exception("no relay"); });
  start(desk, "version d");
  ASSERT_TRUE(desk.owner->wait_status("connect_failed"));
  desk.channel->send(4, netbuf::from_string("dropped"));
  ASSERT_EQ(desk.channel->current_counters().queued_payloads, 1u);
  desk.channel->stop(1000, true);
  ASSERT_TRUE(desk.owner->wait_status("stopped"));
  ASSERT_TRUE(eventually([&] { return !desk.channel->current_counters().thread_running; }));
  EXPECT_EQ(desk.channel->current_counters().queued_payloads, 0u);

  desk.channel->send(4, netbuf::from_string("after"));
  desk.channel->reconnect();
  const vopa::rptSafeChannel::counters after = desk.channel->current_counters();
  EXPECT_EQ(after.state, -1);
  EXPECT_EQ(after.queued_payloads, 0u);
  EXPECT_EQ(desk.factory->calls(), 1);
  EXPECT_EQ(log.matching("send after stop").size(), 1u);
}

// A payload queued before the desk said it reassembles goes out cut once it
// has; the start and control sub-channels never are.
TEST_F(Reconnect, PayloadQueuedBeforeInitIsCutWhenSent) {
  const std::string big(3000, 'q');
  end client = make(switchboard::client);
  played_peer desk(board.next_for(switchboard::client), switchboard::desk);
  start(client, "version c");
  client.channel->send(5, netbuf::from_string(big));
  client.channel->send(-1, netbuf::from_string(big));
  client.channel->send(-2, netbuf::from_string(big));
  ASSERT_TRUE(play_desk_handshake(desk, std::string(32, 's'), true, 0));
  ASSERT_TRUE(desk.wait_data(5));
  netbuf ours;
  ASSERT_TRUE(desk.wait_control(2, ours));  // after its init and auth2

  std::vector<std::pair<int, std::string>> frames;
  for (const peer_sink::frame& f : desk.sink->frames())
    if (f.sub_channel != -2 || f.payload.size() == big.size()) frames.emplace_back(f.sub_channel, f.payload);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0], std::make_pair(-1, std::string("version c")));
  // The reserved sub-channels first, whole; then the data payload in pieces.
  EXPECT_EQ(frames[1], std::make_pair(-2, big));
  EXPECT_EQ(frames[2], std::make_pair(-1, big));
  std::string joined;
  const int flags[] = {1, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[3 + i].first, 5);
    netbuf piece = netbuf::from_string(frames[3 + i].second);
    EXPECT_EQ(vopa::safe_channel_trailer::take(piece), flags[i]);
    joined += piece.to_string();
  }
  EXPECT_EQ(joined, big);
}

// More unfinished payload than the limit ends the session: the framed
// channel goes, the records stay, and no break invites a reconnect.
TEST_F(Reconnect, ReassemblyOverTheLimitIsAFinalProtocolError) {
  end client = make(switchboard::client);
  client.channel->set_reassembly_limit(2048);
  memory_pipe& pipe = board.next_for(switchboard::client);
  played_peer desk(pipe, switchboard::desk);
  start(client, "version c");
  ASSERT_TRUE(play_desk_handshake(desk, std::string(32, 's'), true, 0));
  ASSERT_TRUE(client.owner->wait_status("session_connect"));
  ASSERT_TRUE(desk.wait_data(1));
  const netbuf piece = vopa::safe_channel_trailer::append(netbuf::from_string(std::string(1024, 'r')),
                                                          vopa::safe_channel_trailer::more);
  for (int i = 0; i < 3; ++i) desk.send(6, piece);
  ASSERT_TRUE(client.owner->wait_status("protocol_error"));
  ASSERT_TRUE(desk.sink->wait_broken());
  ASSERT_TRUE(eventually([&] { return client.channel->current_counters().state == 0; }));
  client.channel->reconnect();
  const vopa::rptSafeChannel::counters now = client.channel->current_counters();
  EXPECT_EQ(now.state, 0);
  EXPECT_EQ(now.sent_records, 1u);
  EXPECT_EQ(client.factory->calls(), 1);
  std::vector<std::string> expected = {"connected", "session_connect", "protocol_error"};
  EXPECT_EQ(client.owner->statuses(), expected);
  EXPECT_TRUE(heard(client, 6).empty());
}

}  // namespace

namespace {

struct old_peer_case {
  const char* name;
  bool raw;  // an unframed stream, else a first frame on a data sub-channel
};

void PrintTo(const old_peer_case& c, std::ostream* os) { *os << c.name; }

class NoControlProtocol : public SafeChannelFixture,
                          public testing::WithParamInterface<old_peer_case> {};

// A peer that never speaks on the control sub-channel gets data at once and
// no resends.
TEST_P(NoControlProtocol, GetsDataWithoutRecords) {
  end client = make(switchboard::client);
  played_peer desk(board.next_for(switchboard::client), switchboard::desk);
  start(client, "version c");
  netbuf init;
  ASSERT_TRUE(desk.wait_control(0, init));
  client.channel->send(5, netbuf::from_string("queued"));
  if (GetParam().raw) {
    desk.channel->send(netbuf::from_string("RFB 003.008\n"));
    ASSERT_TRUE(client.owner->wait_payloads(1));
    EXPECT_EQ(client.owner->payloads()[0].second, "raw:RFB 003.008\n");
    // Queued payloads and the initial packet are dropped for such a peer.
    EXPECT_EQ(client.channel->current_counters().queued_payloads, 0u);
  } else {
    desk.send(-1, netbuf::from_string("version old"));
    ASSERT_TRUE(desk.wait_data(2));
    EXPECT_EQ(desk.data()[0].second, "version c");
    EXPECT_EQ(desk.data()[1].second, "queued");  // uncut: the peer never asked
    client.channel->send(5, netbuf::from_string("later"));
    ASSERT_TRUE(desk.wait_data(3));
    // The initial packet is numbered as always; nothing after it is kept.
    EXPECT_EQ(client.channel->current_counters().sent_records, 1u);
    return;
  }
  EXPECT_EQ(client.channel->current_counters().sent_records, 0u);
}

INSTANTIATE_TEST_SUITE_P(Peers, NoControlProtocol,
                         testing::Values(old_peer_case{"data_first", false},
                                         old_peer_case{"raw_stream", true}),
                         [](const testing::TestParamInfo<old_peer_case>& info) {
                           return info.param.name;
                         });

}  // namespace
