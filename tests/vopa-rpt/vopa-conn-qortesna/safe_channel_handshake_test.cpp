#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "netbuf/netbuf.h"
#include "runtime/big_lock.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/safe_channel_control.h"
#include "vopa-rpt/vopa-conn-qortesna/safe_channel_fixture.h"

namespace {

using namespace sc_test;
using vopa::netbuf;
namespace control = vopa::safe_channel_control;

int count_of(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

class Handshake : public SafeChannelFixture {};

TEST_F(Handshake, FirstContactHandsTheDesksSecretToTheClient) {
  end desk, client;
  first_contact(desk, client);
  EXPECT_EQ(heard(client, -1), std::vector<std::string>{"version d"});
  EXPECT_EQ(heard(desk, -1), std::vector<std::string>{"version c"});
  const secrets at_desk = secrets_of(desk);
  EXPECT_EQ(at_desk.at("secret_local").size(), 32u);
  EXPECT_EQ(at_desk.at("secret_local"), at_desk.at("secret_remote"));
  EXPECT_EQ(secrets_of(client), at_desk);
  EXPECT_TRUE(desk.channel->current_counters().connected);
  EXPECT_TRUE(client.channel->current_counters().connected);
}

TEST_F(Handshake, BothRunningResumeWithCheckedProofsAndLoseNothing) {
  log_capture log;
  end desk, client;
  first_contact(desk, client);
  board.current(switchboard::desk).cut();
  ASSERT_TRUE(desk.owner->wait_status("broken"));
  ASSERT_TRUE(client.owner->wait_status("broken"));
  // Sent while no framed channel exists: only queued.
  desk.channel->send(4, netbuf::from_string("while down, desk"));
  client.channel->send(4, netbuf::from_string("while down, client"));
  desk.channel->reconnect();
  client.channel->reconnect();
  ASSERT_TRUE(desk.owner->wait_status("session_connect", 2));
  ASSERT_TRUE(client.owner->wait_status("session_connect", 2));
  ASSERT_TRUE(client.owner->wait_payloads(2));
  ASSERT_TRUE(desk.owner->wait_payloads(2));
  EXPECT_EQ(heard(client, 4), std::vector<std::string>{"while down, desk"});
  EXPECT_EQ(heard(desk, 4), std::vector<std::string>{"while down, client"});
  // The second handshake checks the proofs on both ends.
  EXPECT_EQ(log.matching("auth2 1 remote").size(), 4u);
  EXPECT_TRUE(settled(desk, client));
}

struct wrong_secret_case {
  const char* name;
  bool desk_changes;  // else the client's secret changes
};
void PrintTo(const wrong_secret_case& c, std::ostream* os) { *os << c.name; }


class WrongSecretTable : public SafeChannelFixture,
                         public testing::WithParamInterface<wrong_secret_case> {};

// After a break the two ends no longer share the secret: the client, which
// checks the desk's proof first, refuses the resume; nothing is resumed on
// either end, and the client keeps what it has to send.
TEST_P(WrongSecretTable, ResumeIsRefusedAndTheRecordsStay) {
  end desk, client;
  first_contact(desk, client);
  board.current(switchboard::desk).cut();
  ASSERT_TRUE(client.owner->wait_status("broken"));
  ASSERT_TRUE(desk.owner->wait_status("broken"));
  client.channel->send(6, netbuf::from_string("kept"));
  const secrets other = {{"secret_local", "another"}, {"secret_remote", "another"}};
  (GetParam().desk_changes ? desk : client).channel->secret_set(other);
  desk.channel->reconnect();
  client.channel->reconnect();
  ASSERT_TRUE(client.owner->wait_status("invalid_reconnect"));
  // The refused framed channel is taken down and reported as a break, so the
  // owner may retry.
  ASSERT_TRUE(client.owner->wait_status("broken", 2));
  ASSERT_TRUE(desk.owner->wait_status("broken", 2));
  EXPECT_EQ(count_of(desk.owner->statuses(), "session_connect"), 1);
  EXPECT_EQ(count_of(client.owner->statuses(), "session_connect"), 1);
  EXPECT_TRUE(heard(desk, 6).empty());
  const vopa::rptSafeChannel::counters after = client.channel->current_counters();
  EXPECT_EQ(after.sent_records + after.queued_payloads, 2u);  // the initial packet and "kept"
}

INSTANTIATE_TEST_SUITE_P(Ends, WrongSecretTable,
                         testing::Values(wrong_secret_case{"desk_changed", true},
                                         wrong_secret_case{"client_changed", false}),
                         [](const testing::TestParamInfo<wrong_secret_case>& info) {
                           return info.param.name;
                         });

TEST_F(Handshake, RestartedClientResumesAgainstTheRunningDesk) {
  end desk, old_client;
  first_contact(desk, old_client);
  for (const char* text : {"a", "b", "c"}) old_client.channel->send(3, netbuf::from_string(text));
  ASSERT_TRUE(desk.owner->wait_payloads(4));
  const secrets saved = secrets_of(old_client);
  ASSERT_TRUE(stop_and_wait(old_client.channel));
  ASSERT_TRUE(desk.owner->wait_status("broken"));

  end client = make(switchboard::client, saved);
  start(client, "version c2");
  desk.channel->reconnect();
  ASSERT_TRUE(desk.owner->wait_status("session_connect", 2));
  ASSERT_TRUE(client.owner->wait_status("session_connect"));
  EXPECT_EQ(desk.owner->reinits(), 1);
  EXPECT_EQ(client.owner->reinits(), 0);
  ASSERT_TRUE(desk.owner->wait_payloads(5));
  EXPECT_EQ(heard(desk, -1), (std::vector<std::string>{"version c", "version c2"}));
  desk.channel->send(3, netbuf::from_string("to the new client"));
  ASSERT_TRUE(client.owner->wait_payloads(1));
  EXPECT_EQ(heard(client, 3), std::vector<std::string>{"to the new client"});
  // Both count from the restart on, in step.
  EXPECT_TRUE(settled(desk, client));
  EXPECT_EQ(client.channel->current_counters().sent_count, 1u);
}

TEST_F(Handshake, RestartedDeskResumesAgainstTheRunningClient) {
  end old_desk, client;
  first_contact(old_desk, client);
  old_desk.channel->send(3, netbuf::from_string("a"));
  ASSERT_TRUE(client.owner->wait_payloads(2));
  const secrets saved = secrets_of(old_desk);
  ASSERT_TRUE(stop_and_wait(old_desk.channel));
  ASSERT_TRUE(client.owner->wait_status("broken"));

  end desk = make(switchboard::desk, saved);
  start(desk, "version d2");
  client.channel->reconnect();
  ASSERT_TRUE(client.owner->wait_status("session_connect", 2));
  ASSERT_TRUE(desk.owner->wait_status("session_connect"));
  EXPECT_EQ(client.owner->reinits(), 1);
  ASSERT_TRUE(client.owner->wait_payloads(3));
  EXPECT_EQ(heard(client, -1), (std::vector<std::string>{"version d", "version d2"}));
  client.channel->send(3, netbuf::from_string("to the new desk"));
  ASSERT_TRUE(desk.owner->wait_payloads(1));
  EXPECT_TRUE(settled(desk, client));
  EXPECT_EQ(desk.channel->current_counters().sent_count, 1u);
}

// A client's "init" with the given init2, as a peer would write it.
netbuf client_init(const std::string& init2) {
  control::init_message init;
  init.init2 = init2;
  init.fragmenter = true;
  return control::encode_init(init);
}

struct refusal_case {
  const char* name;
  // The init2 the played client sends to a real desk.
  std::string init2;
  bool refused;
};
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }


class InitTwoTable : public SafeChannelFixture, public testing::WithParamInterface<refusal_case> {};

// The desk answers a challenge of 32 bytes and refuses any other before it
// writes anything that depends on its secret.
TEST_P(InitTwoTable, DeskAnswersOnlyAFullChallenge) {
  const refusal_case& c = GetParam();
  end desk = make(switchboard::desk);
  played_peer client(board.next_for(switchboard::desk), switchboard::client);
  start(desk, "version d");
  client.send(-2, client_init(c.init2));
  if (c.refused) {
    ASSERT_TRUE(desk.owner->wait_status("invalid_reconnect"));
    ASSERT_TRUE(client.sink->wait_broken());
    netbuf any;
    EXPECT_FALSE(client.wait_control(0, any));
    EXPECT_EQ(count_of(desk.owner->statuses(), "session_connect"), 0);
    return;
  }
  netbuf init, auth2;
  ASSERT_TRUE(client.wait_control(0, init));
  ASSERT_TRUE(client.wait_control(1, auth2));
  EXPECT_EQ(control::take_command(init), "init");
  EXPECT_EQ(control::take_command(auth2), "auth2");
  const control::auth2_message answer = control::decode_auth2(auth2);
  EXPECT_EQ(answer.secret, secrets_of(desk).at("secret_local"));  // first contact reveals it
  EXPECT_EQ(answer.proof, vopa::get_md5(answer.secret + c.init2));
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, InitTwoTable,
    testing::Values(refusal_case{"full", std::string(32, 'k'), false},
                    refusal_case{"short", std::string(8, 'k'), true},
                    refusal_case{"one_short", std::string(31, 'k'), true},
                    refusal_case{"one_long", std::string(33, 'k'), true}),
    [](const testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

TEST_F(Handshake, ClientRefusesItsOwnChallengeSentBack) {
  end client = make(switchboard::client, {{"secret_local", "s"}, {"secret_remote", "s"}});
  played_peer desk(board.next_for(switchboard::client), switchboard::desk);
  start(client, "version c");
  netbuf message;
  ASSERT_TRUE(desk.wait_control(0, message));
  ASSERT_EQ(control::take_command(message), "init");
  const control::init_message init = control::decode_init(message);
  ASSERT_TRUE(init.init2);
  desk.send(-2, client_init(*init.init2));  // reflected
  ASSERT_TRUE(client.owner->wait_status("invalid_reconnect"));
  ASSERT_TRUE(desk.sink->wait_broken());
  netbuf auth2;
  EXPECT_FALSE(desk.wait_control(1, auth2));  // no proof over its own challenge
}

struct older_case {
  const char* name;
  bool client_restarted;  // the client asks the desk to prove the secret
  bool good_proof;
  const char* outcome;    // the client's last status
};
void PrintTo(const older_case& c, std::ostream* os) { *os << c.name; }


class OlderPeerTable : public SafeChannelFixture, public testing::WithParamInterface<older_case> {};

// A desk of the older design answers without init2; a restarted client then
// resumes only once the desk's "auth" proof has passed.
TEST_P(OlderPeerTable, ClientTakesTheOlderExchange) {
  const older_case& c = GetParam();
  const std::string secret = "the secret";
  end client = make(switchboard::client, c.client_restarted
                                             ? secrets{{"secret_local", secret}, {"secret_remote", secret}}
                                             : secrets{});
  played_peer desk(board.next_for(switchboard::client), switchboard::desk);
  start(client, "version c");
  netbuf message;
  ASSERT_TRUE(desk.wait_control(0, message));
  ASSERT_EQ(control::take_command(message), "init");
  const control::init_message init = control::decode_init(message);
  EXPECT_EQ(init.secret_auth.empty(), !c.client_restarted);

  control::init_message answer;  // no init2, no vint
  answer.fragmenter = true;
  answer.rcount = 0;
  desk.send(-2, control::encode_init(answer));
  if (c.client_restarted)
    desk.send(-2, control::encode_auth(c.good_proof ? vopa::get_md5(secret + init.secret_auth)
                                                    : std::string(16, 'x')));
  ASSERT_TRUE(client.owner->wait_status(c.outcome));
  if (std::string(c.outcome) == "session_connect") {
    ASSERT_TRUE(desk.wait_data(1));
    EXPECT_EQ(desk.data()[0].second, "version c");
  } else {
    EXPECT_EQ(count_of(client.owner->statuses(), "session_connect"), 0);
    ASSERT_TRUE(desk.sink->wait_broken());
    EXPECT_TRUE(desk.data().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desks, OlderPeerTable,
    testing::Values(older_case{"first_contact", false, true, "session_connect"},
                    older_case{"restarted_good_proof", true, true, "session_connect"},
                    older_case{"restarted_bad_proof", true, false, "invalid_reconnect"}),
    [](const testing::TestParamInfo<older_case>& info) { return info.param.name; });

}  // namespace
