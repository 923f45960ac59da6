#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// What a played client puts in its "auth2" as the proof.
enum class proof_kind { none, good, bad };

struct reveal_step {
  proof_kind proof;
  bool desk_reveals;    // the desk's "auth2" on this framed channel carries the secret
  const char* outcome;  // the desk's status once it has the client's "auth2"
};

struct reveal_case {
  const char* name;
  std::vector<reveal_step> steps;  // one per framed channel
};
void PrintTo(const reveal_case& c, std::ostream* os) { *os << c.name; }

class RevealTable : public SafeChannelFixture, public testing::WithParamInterface<reveal_case> {};

// A real desk meets a played client on one framed channel after another.
// The desk reveals its secret until the client proves it: a client that
// sends no proof has not got it yet, whatever earlier channels carried.
TEST_P(RevealTable, DeskRevealsUntilTheClientProvesTheSecret) {
  end desk = make(switchboard::desk);
  const std::string secret = secrets_of(desk).at("secret_local");
  const std::string challenge(32, 'C');
  std::vector<std::unique_ptr<played_peer>> clients;
  int connects = 0, refusals = 0;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const reveal_step& step = GetParam().steps[i];
    SCOPED_TRACE("framed channel " + std::to_string(i + 1));
    if (i > 0) {
      board.current(switchboard::desk).cut();
      ASSERT_TRUE(desk.owner->wait_status("broken", static_cast<int>(i)));
    }
    clients.push_back(std::make_unique<played_peer>(board.next_for(switchboard::desk),
                                                    switchboard::client));
    played_peer& client = *clients.back();
    if (i == 0)
      start(desk, "version d");
    else
      desk.channel->reconnect();
    client.send(-2, client_init(challenge));
    netbuf init;
    control::auth2_message from_desk;
    ASSERT_TRUE(client.wait_control(0, init));
    ASSERT_EQ(control::take_command(init), "init");
    const std::string desk_challenge = control::decode_init(init).init2.value_or(std::string());
    ASSERT_TRUE(auth2_of(client, 1, from_desk));
    EXPECT_EQ(from_desk.secret, step.desk_reveals ? secret : std::string());
    EXPECT_EQ(from_desk.proof, vopa::get_md5(secret + challenge));
    control::auth2_message answer;
    if (step.proof == proof_kind::good) answer.proof = vopa::get_md5(secret + desk_challenge);
    if (step.proof == proof_kind::bad) answer.proof = vopa::get_md5("guessed" + desk_challenge);
    answer.instance = std::string(16, 'c');
    answer.remembered = std::string();
    client.send(-2, control::encode_auth2(answer));
    const std::string outcome = step.outcome;
    ASSERT_TRUE(desk.owner->wait_status(
        outcome, outcome == "session_connect" ? ++connects : ++refusals));
  }
  EXPECT_EQ(count_of(desk.owner->statuses(), "session_connect"), connects);
}

INSTANTIATE_TEST_SUITE_P(
    Proofs, RevealTable,
    testing::Values(
        reveal_case{"secret_lost_is_revealed_again_until_proven",
                    {{proof_kind::none, true, "session_connect"},
                     {proof_kind::none, true, "session_connect"},
                     {proof_kind::good, true, "session_connect"},
                     {proof_kind::good, false, "session_connect"}}},
        reveal_case{"bad_proof_while_revealing_is_refused",
                    {{proof_kind::none, true, "session_connect"},
                     {proof_kind::bad, true, "invalid_reconnect"}}},
        reveal_case{"no_proof_after_a_proof_is_refused",
                    {{proof_kind::good, true, "session_connect"},
                     {proof_kind::none, false, "invalid_reconnect"}}}),
    [](const testing::TestParamInfo<reveal_case>& info) { return info.param.name; });

// The ids a played desk's second "auth2" carries.
enum class desk_ids {
  none,              // a desk of the older form
  same,              // the desk of the first framed channel, remembering this client
  restarted,         // a new desk object, remembering nothing
  remembers_other,   // the first desk, saying it last resumed with another client
};

struct restart_case {
  const char* name;
  bool desk_sent_data;  // on the first framed channel, so the client's count is 2
  desk_ids ids;
  unsigned long long desk_rcount;  // the desk's count on the second framed channel
  bool reset;                      // the client takes the desk for restarted
  std::vector<std::string> resent;  // what the client writes again on the second channel
  unsigned long long sent_count;    // the client's count of sent packets after the resume
};
void PrintTo(const restart_case& c, std::ostream* os) { *os << c.name; }

class RestartRuleTable : public SafeChannelFixture,
                         public testing::WithParamInterface<restart_case> {};

// A real client and a played desk meet, the client sends three packets
// ("version c", "a", "b"), the desk maybe two; then the link breaks and the
// desk resumes with the row's count and ids. A count of 0 beside the
// client's own is a restarted desk unless the desk is the one object the
// client last resumed with; the client's 0 beside the desk's count makes
// the desk reset unless the desk says it last resumed with this client, and
// the client numbers what it resends to match.
TEST_P(RestartRuleTable, ResetsOnlyForARestartedPeer) {
  const restart_case& c = GetParam();
  const std::string secret(32, 's');
  const std::string first_desk(16, 'd');
  end client = make(switchboard::client);
  auto desk = std::make_unique<played_peer>(board.next_for(switchboard::client), switchboard::desk);
  start(client, "version c");
  ASSERT_TRUE(play_desk_handshake(*desk, secret, true, 0, {first_desk, std::string()}));
  ASSERT_TRUE(client.owner->wait_status("session_connect"));
  control::auth2_message from_client;
  ASSERT_TRUE(auth2_of(*desk, 1, from_client));
  ASSERT_TRUE(from_client.instance);
  ASSERT_EQ(from_client.instance->size(), 16u);
  EXPECT_EQ(from_client.remembered, std::string());  // it had resumed with no one
  client.channel->send(3, netbuf::from_string("a"));
  client.channel->send(3, netbuf::from_string("b"));
  ASSERT_TRUE(desk->wait_data(3));
  if (c.desk_sent_data) {
    desk->send(5, whole_piece("x"));
    desk->send(5, whole_piece("y"));
    ASSERT_TRUE(client.owner->wait_payloads(2));
  }

  board.current(switchboard::client).cut();
  ASSERT_TRUE(client.owner->wait_status("broken"));
  played_peer resumed(board.next_for(switchboard::client), switchboard::desk);
  client.channel->reconnect();
  played_ids ids;
  if (c.ids == desk_ids::same) ids = {first_desk, *from_client.instance};
  if (c.ids == desk_ids::restarted) ids = {std::string(16, 'e'), std::string()};
  if (c.ids == desk_ids::remembers_other) ids = {first_desk, std::string(16, 'o')};
  ASSERT_TRUE(play_desk_handshake(resumed, secret, false, c.desk_rcount, ids));
  ASSERT_TRUE(client.owner->wait_status("session_connect", 2));
  control::auth2_message again;
  ASSERT_TRUE(auth2_of(resumed, 1, again));
  EXPECT_EQ(again.instance, from_client.instance);  // one id for the object's life
  EXPECT_EQ(again.remembered, first_desk);

  EXPECT_EQ(client.owner->reinits(), c.reset ? 1 : 0);
  const vopa::rptSafeChannel::counters after = client.channel->current_counters();
  EXPECT_EQ(after.rcount, c.reset || !c.desk_sent_data ? 0u : 2u);
  EXPECT_EQ(after.sent_count, c.sent_count);
  // Something new goes after whatever was written again.
  client.channel->send(3, netbuf::from_string("new"));
  ASSERT_TRUE(resumed.wait_data(c.resent.size() + 1));
  std::vector<std::string> written;
  for (const auto& [sub_channel, packet] : resumed.data()) {
    netbuf piece = netbuf::from_string(packet);
    if (sub_channel != -1) vopa::safe_channel_trailer::take(piece);
    written.push_back(piece.to_string());
  }
  std::vector<std::string> expected = c.resent;
  expected.push_back("new");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(client.channel->current_counters().sent_count, c.sent_count + 1);
}

const std::vector<std::string> everything = {"version c", "a", "b"};

INSTANTIATE_TEST_SUITE_P(
    Peers, RestartRuleTable,
    testing::Values(
        // The desk's 0 beside the client's 2.
        restart_case{"older_form_with_count_zero_is_reset", true, desk_ids::none, 0, true, {}, 0},
        restart_case{"same_desk_with_count_zero_is_not_reset", true, desk_ids::same, 0, false,
                     everything, 3},
        restart_case{"restarted_desk_with_a_new_id_is_reset", true, desk_ids::restarted, 0, true,
                     {}, 0},
        // The client's 0 beside the desk's 1.
        restart_case{"desk_remembering_this_client_keeps_its_count", false, desk_ids::same, 1,
                     false, {"a", "b"}, 3},
        restart_case{"older_form_desk_resets_so_the_rest_is_renumbered", false, desk_ids::none, 1,
                     false, {"a", "b"}, 2},
        restart_case{"desk_remembering_another_client_counts_none_of_ours", false,
                     desk_ids::remembers_other, 1, false, everything, 3}),
    [](const testing::TestParamInfo<restart_case>& info) { return info.param.name; });

}  // namespace
