// The version exchange over real reliable channels: the desk's session
// against a played peer of the older form (no control messages, so the desk
// never writes an "init") and against a real client channel.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control_rpc/scripted_relay.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "peer_command_support.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-rpt/vopa-conn-qortesna/safe_channel_harness.h"

namespace {

using namespace qor_peer_test;
using qor_tesna::session;
using sc_test::switchboard;
using strings = std::vector<std::string>;

// The call number and the version of each control call the relay heard.
std::vector<std::pair<long, std::string>> version_calls(qor_test::scripted_relay& relay) {
  std::vector<std::pair<long, std::string>> out;
  for (const std::string& request : relay.relay->seen()) {
    std::string rest = request;
    long number = 0;
    std::string version;
    vopa::vopa_packet<long>::pop(rest, number);
    vopa::vopa_packet<std::string>::pop(rest, version);
    out.emplace_back(number, version);
  }
  return out;
}

// A desk session whose reliable channel runs over the switchboard.
struct desk_on_board {
  desk_on_board() {
    made = make_session(session::SESSION_DESK);
    made.session->config()->set("session_params.sid_string", "sid-4711-0815");
    made.session->config()->set("session_params.key_string", "key-of-the-session-99");
    made.session->set_rpc(relay.client);
    channel = vopa::object<vopa::rptSafeChannel>(
        new vopa::rptSafeChannel(false, -2, vopa::object<vopa::rptSafeChannelSink>(made.session)));
    channel->set_reconnect_pause_ms(1);
    channel->set_stop_check_ms(1);
    channel->secret_set({});
    made.session->set_channel(channel);
  }
  ~desk_on_board() {
    EXPECT_TRUE(sc_test::stop_and_wait(channel));
    made.session->set_channel({});
    made.session->set_rpc({});
  }
  void start() {
    channel->start(vopa::object<vopa::rptChannelFactory>(new sc_test::board_factory(board, switchboard::desk)),
                   -1, vopa::netbuf::from_string("version d"));
  }
  std::map<std::string, std::string> secrets() {
    std::map<std::string, std::string> s;
    channel->secret_get(s);
    return s;
  }

  qor_test::scripted_relay relay;
  switchboard board;
  made_session made;
  vopa::object<vopa::rptSafeChannel> channel;
};

TEST(PeerVersionOverChannel, DeskHandsItsIdentityToAPeerThatNeverGotAnInit) {
  log_capture log;
  desk_on_board desk;
  sc_test::played_peer client(desk.board.next_for(switchboard::desk), switchboard::client);
  desk.start();
  client.send(-1, vopa::netbuf::from_string("version 4.2.1"));
  ASSERT_TRUE(client.wait_data(2));
  const std::map<std::string, std::string> secrets = desk.secrets();
  ASSERT_EQ(secrets.at("secret_local").size(), 32u);
  const std::map<std::string, std::string> expected = {{"m_sid_string", "sid-4711-0815"},
                                                       {"m_key_string", "key-of-the-session-99"},
                                                       {"m_sec_1", secrets.at("secret_remote")},
                                                       {"m_sec_2", secrets.at("secret_local")}};
  std::vector<std::pair<int, std::string>> data = client.data();
  EXPECT_EQ(data[0], std::make_pair(-1, std::string("version d")));
  EXPECT_EQ(data[1], std::make_pair(-1, map_packet(expected)));
  ASSERT_TRUE(desk.relay.relay->wait_requests(1));

  // The peer restarted and says its version again: the desk calls again,
  // hands its identity again (still no "init"), tells the peer how long the
  // session has run, and the chat says so once.
  client.send(-1, vopa::netbuf::from_string("version 4.2.2"));
  ASSERT_TRUE(client.wait_data(4));
  data = client.data();
  EXPECT_EQ(data[2], std::make_pair(-1, map_packet(expected)));
  EXPECT_EQ(data[3].first, -1);
  EXPECT_TRUE(data[3].second == "connection_time 0" || data[3].second == "connection_time 1") << data[3].second;
  ASSERT_TRUE(desk.relay.relay->wait_requests(2));
  ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));  // the rest of the second version's steps
  EXPECT_EQ(version_calls(desk.relay), (std::vector<std::pair<long, std::string>>{{16, "4.2.1"}, {16, "4.2.2"}}));
  EXPECT_EQ(desk.made.plugins->calls(),
            (strings{"connected", "chat.append desk false [output=gui]has restarted the connection.", "connected"}));
  EXPECT_EQ(desk.made.session->config()->get("connection.remote_version"), "4.2.2");
  EXPECT_FALSE(desk.channel->init_sent());

  // What went to the peer is not in the log.
  EXPECT_TRUE(log.matching("key-of-the-session-99").empty());
  EXPECT_TRUE(log.matching(secrets.at("secret_local")).empty());
  EXPECT_EQ(log.matching("new request :version").size(), 2u);
}

TEST(PeerVersionOverChannel, DeskKeepsItsIdentityFromAPeerThatRanTheHandshake) {
  desk_on_board desk;
  vopa::object<sc_test::recording_owner> owner(new sc_test::recording_owner);
  vopa::object<vopa::rptSafeChannel> client(new vopa::rptSafeChannel(true, -2, owner));
  client->set_reconnect_pause_ms(1);
  client->set_stop_check_ms(1);
  client->secret_set({});
  desk.start();
  client->start(vopa::object<vopa::rptChannelFactory>(new sc_test::board_factory(desk.board, switchboard::client)),
                -1, vopa::netbuf::from_string("version c"));
  ASSERT_TRUE(desk.relay.relay->wait_requests(1));
  ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));
  EXPECT_TRUE(desk.channel->init_sent());
  // The desk's own version comes first; then nothing else is under way.
  ASSERT_TRUE(owner->wait_payloads(1));
  ASSERT_TRUE(sc_test::eventually([&] {
    const vopa::rptSafeChannel::counters d = desk.channel->current_counters();
    return d.queued_payloads == 0 && client->current_counters().rcount == d.sent_count;
  }));
  EXPECT_EQ(owner->payloads(), (std::vector<std::pair<int, std::string>>{{-1, "version d"}}));
  EXPECT_EQ(version_calls(desk.relay), (std::vector<std::pair<long, std::string>>{{16, "c"}}));
  EXPECT_EQ(desk.made.session->config()->get("connection.status"), "up");
  EXPECT_TRUE(sc_test::stop_and_wait(client));
}

}  // namespace
