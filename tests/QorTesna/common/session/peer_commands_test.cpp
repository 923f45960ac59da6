/*
 * Feeds peer commands into a session built by make_session and checks the effects: the calls
 * recorded by the plug-in manager and the session, the session's config and start time, the
 * channel's secrets and the log. Commands go in through received_channel, through
 * schedule_handle_command or straight through handle_command. After the first two a test drains
 * POOL_STATUS before it looks, while after handle_command it looks at once. The time tests hold
 * the relative clock before they make the session, so that seconds compare exactly. Tests that
 * give the session a real channel take it away again at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "json/element.h"
#include "log/errlog.h"
#include "runtime/time_base.h"
#include "peer_command_support.h"
#include "session/peer_command.h"
#include "status_test_support.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace {

using namespace qor_peer_test;
using qor_tesna::session;
using strings = std::vector<std::string>;

// Gives -1 for a missing key as well as for a value of another kind, so a match with 0 or more
// also proves that the entry is there and is stored as a number, not as text.
long long number_at(peer_controller& s, const std::string& key) {
  qorjson::element e;
  if (!s.config()->get_element(key, e) || e.kind() != qorjson::kind_number) return -1;
  return e.make_number();
}

// Both expectations are compared whole, so an empty list or map states that nothing arrived there.
// A case with both empty is a buffer that must be dropped without a trace in either place.
struct dispatch_case {
  const char* name;
  int sub_channel;
  std::string buffer;
  strings plugin_calls;  // what reaches the plug-in manager, in order
  std::map<std::string, std::string> remote_state;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case prints its name and not a
// dump of its bytes.
void PrintTo(const dispatch_case& c, std::ostream* os) { *os << c.name; }

class PeerDispatch : public testing::TestWithParam<dispatch_case> {};

// One buffer from the peer goes to exactly one place: a plug-in, the
// desktop, the system information, or the session's own command.
TEST_P(PeerDispatch, BufferReachesItsOnePlace) {
  const dispatch_case& c = GetParam();
  made_session m = make_session(session::SESSION_CLIENT);
  m.session->received_channel(c.sub_channel, vopa::netbuf::from_string(c.buffer));
  // The buffer is handled on POOL_STATUS; without the drain the checks below could run before the
  // command had any effect.
  ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));
  EXPECT_EQ(m.plugins->calls(), c.plugin_calls);
  EXPECT_EQ(m.session->config()->get_map("remote_state"), c.remote_state);
}

// Case names become test names, so they must be unique and hold only letters, digits and
// underscores. The literal 13 counts the 12 characters of "remote_state" and the one byte after
// them, which a string built without a length would lose at the zero. That byte decides: with 0
// the map is taken, with 1 nothing happens. Of the map's keys only plain ones get through, so
// "a[9999]" and "b.c" are dropped and "ok" stays. For "msinfo32" the last string picks the
// receiver and is removed, which leaves a packet of "query" alone.
std::vector<dispatch_case> dispatch_cases() {
  std::vector<dispatch_case> cases = {
      {"plugin_sub_channel", 7, "version 1", {"channel 7 version 1"}, {}},
      {"handshake", -1, "module_plugin_offer x", {"handshake offer x"}, {}},
      {"view_colors_with_blank", -1, "view_colors 16", {"desktop view_colors 16"}, {}},
      {"view_colors_without_blank", -1, "view_colors", {}, {}},
      {"whiteboard_timeout", -1, "WhiteboardTimeout=30", {"desktop WhiteboardTimeout=30"}, {}},
      {"background_streaming", -1, "disable_background_streaming 1",
       {"desktop disable_background_streaming 1"}, {}},
      {"fwd_cmd", -1, "fwd_cmd chat", {"desktop fwd_cmd chat"}, {}},
      {"word_with_tail", -1, "req_control2", {}, {}},
      {"msinfo32_tail", -1, strings_packet({"query", "msinfo32"}),
       {"sysinfo " + strings_packet({"query"})}, {}},
      {"remote_info_tail", -1, strings_packet({"remote_info"}), {"sysinfo "}, {}},
      {"remote_info_text", -1, "remote_info", {"sysinfo_init remote_info"}, {}},
      {"remote_inf_", -1, "remote_inf_part", {"sysinfo_init remote_inf_part"}, {}},
      {"remote_state", -1, map_packet({{"os", "linux"}, {"cpu", "4"}}, std::string("remote_state\0", 13)),
       {}, {{"os", "linux"}, {"cpu", "4"}}},
      {"remote_state_unplain_keys", -1,
       map_packet({{"a[9999]", "x"}, {"b.c", "y"}, {"ok", "z"}}, std::string("remote_state\0", 13)),
       {}, {{"ok", "z"}}},
      {"remote_state_plus_1", -1, map_packet({{"os", "linux"}}, std::string("remote_state\1", 13)), {}, {}},
      {"ping", -1, "ping_call", {}, {}},
      {"reconnect", -1, "my_intern_reconnect", {"reconnecting_session"}, {}},
      {"garbage", -1, std::string("\xff\x00\x07", 3), {}, {}},
  };
  // These words reach the desktop unchanged, so one literal serves as case name, buffer and, after
  // "desktop ", expected call. Only a word fit to be a test name can be added here.
  const char* words[] = {"req_disable_whiteboard", "req_control", "req_enable_whiteboard", "show_desktop",
                         "display_desktop", "desk_connection_closed_1", "desk_connection_closed_0",
                         "remote_control_enable", "remote_control_disable", "remote_stream_pause",
                         "remote_stream_play", "local_user_active", "local_user_pasive",
                         "module_whiteboard", "module_whiteboard_new", "module_whiteboard_new_2"};
  for (const char* w : words) cases.push_back({w, -1, w, {std::string("desktop ") + w}, {}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, PeerDispatch, testing::ValuesIn(dispatch_cases()),
                         [](const testing::TestParamInfo<dispatch_case>& info) { return info.param.name; });

TEST(PeerVersion, ClientTakesThePeersVersionWithoutCallOrIdentity) {
  // The clock stands still at 20 s, so the start and the present are the same second and the
  // duration below is exactly 0.
  qor_status_test::held_relative_clock clock(20000);
  made_session m = make_session(session::SESSION_CLIENT);
  m.session->handle_command("version 4.2.1");
  EXPECT_TRUE(m.session->link_up());
  EXPECT_EQ(m.session->peer_version(), "4.2.1");
  EXPECT_EQ(m.session->config()->get("connection.remote_version"), "4.2.1");
  EXPECT_EQ(m.session->config()->get("connection.status"), "up");
  EXPECT_EQ(number_at(*m.session, "connection.session_duration"), 0);
  EXPECT_EQ(m.plugins->calls(), strings{"connected"});
}

// The first "version" of a session fixes its start; each later one (the
// peer restarted) reports the restart once in the chat, not to the peer.
TEST(PeerVersion, SecondVersionCountsFromTheFirstAndAddsOneChatLine) {
  for (session::session_type type : {session::SESSION_DESK, session::SESSION_CLIENT}) {
    const std::string tag = type == session::SESSION_DESK ? "desk" : "client";
    SCOPED_TRACE(tag);
    qor_status_test::held_relative_clock clock(500000);
    made_session m = make_session(type);
    m.session->handle_command("version 1");
    // 500000 ms are 500 s, the start fixed by the first version.
    EXPECT_EQ(m.session->connect_time(), 500);
    ASSERT_TRUE(clock.set(clock.time() + 7000));
    m.session->handle_command("version 2");
    EXPECT_EQ(m.session->connect_time(), 500);
    // The clock now stands at 507 s and the start is still 500, which makes 7. Had the second
    // version moved the start, this would be 0.
    EXPECT_EQ(number_at(*m.session, "connection.session_duration"), 7);
    EXPECT_EQ(m.plugins->calls(),
              (strings{"connected", "chat.append " + tag + " false [output=gui]has restarted the connection.",
                       "connected"}));
    const strings calls = m.session->calls();
    // Counting instead of comparing the list allows other recorded calls in between; each of the
    // two versions must add one.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cb_session_continue"), 2);
  }
}

TEST(PeerVersion, RestartLineIsTranslatedInTheSessionArea) {
  qor_session_test::test_translator& tr = qor_session_test::started();
  // The rule puts the area in front of the text, so the expected line shows which area was asked
  // as well as what was translated.
  tr.rule = [](const std::string& area, const std::string& source) { return area + ":" + source; };
  made_session m = make_session(session::SESSION_CLIENT);
  // A start other than 0 makes the session count as connected before, so the very first version
  // here already gives the restart line.
  m.session->set_connect_time(3);
  m.session->handle_command("version 1");
  // The translator comes by reference from started() and is not owned by this test, so the rule
  // has to go before other tests ask for texts.
  tr.rule = nullptr;
  EXPECT_EQ(m.plugins->calls(),
            (strings{"chat.append client false session:[output=gui]has restarted the connection.", "connected"}));
}

// The clock is in milliseconds, the command's count and the start are in seconds.
struct time_case {
  const char* name;
  long long clock_ms;
  std::string command;
  std::int64_t start;  // the session's start afterwards, in seconds
};
void PrintTo(const time_case& c, std::ostream* os) { *os << c.name; }

class ConnectionTime : public testing::TestWithParam<time_case> {};

// The peer's count moves the start back, never before the clock's start
// and never into the future; 0 stays reserved for "not connected".
TEST_P(ConnectionTime, StartIsHeldBetweenTheClocksStartAndNow) {
  const time_case& c = GetParam();
  qor_status_test::held_relative_clock clock(c.clock_ms);
  made_session m = make_session(session::SESSION_CLIENT);
  m.session->handle_command(c.command);
  EXPECT_EQ(m.session->connect_time(), c.start);
  // The duration follows from the start that was kept, not from the peer's count: for "beyond_now"
  // it is 100 - 1 = 99, although the peer said 101.
  EXPECT_EQ(number_at(*m.session, "connection.session_duration"), c.clock_ms / 1000 - c.start);
}

// At 100 s a count of 10 gives 100 - 10 = 90. Counts of 101 and of a million million would fall
// before the clock's start and are held at 1, while -5 would give 105 and is held at 100. A count
// that is no number works like 0. With the clock at 0 even a count of 0 gives 1, since 0 is
// reserved.
INSTANTIATE_TEST_SUITE_P(
    Seconds, ConnectionTime,
    testing::Values(time_case{"ten", 100000, "connection_time 10", 90},
                    time_case{"zero", 100000, "connection_time 0", 100},
                    time_case{"zero_at_clock_start", 0, "connection_time 0", 1},
                    time_case{"negative", 100000, "connection_time -5", 100},
                    time_case{"ten_to_the_twelfth", 100000, "connection_time 1000000000000", 1},
                    time_case{"beyond_now", 100000, "connection_time 101", 1},
                    time_case{"not_a_number", 100000, "connection_time soon", 100}),
    [](const testing::TestParamInfo<time_case>& info) { return info.param.name; });

// The four values differ from each other and from "mine", so a mix-up shows in the secrets and
// each value can be searched for in the log by itself.
const std::map<std::string, std::string> identity = {
    {"m_sid_string", "the-sid-4711"}, {"m_key_string", "the-key-0815"},
    {"m_sec_1", "secret-one-abcdef"}, {"m_sec_2", "secret-two-ghijkl"}};

struct identity_case {
  const char* name;
  session::session_type type;
  std::string command;
  std::map<std::string, std::string> secrets;  // the channel's afterwards
};
void PrintTo(const identity_case& c, std::ostream* os) { *os << c.name; }

class IdentityMap : public testing::TestWithParam<identity_case> {};

// Both secrets start with the same value, so a map that was taken only in part would show as one
// changed entry.
const std::map<std::string, std::string> untouched = {{"secret_local", "mine"}, {"secret_remote", "mine"}};

// Only a client takes the desk's restart secrets, crosswise, and only from
// a whole map; the log shows neither the session's key nor a secret.
TEST_P(IdentityMap, ClientTakesTheSecretsCrosswise) {
  const identity_case& c = GetParam();
  log_capture log;
  made_session m = make_session(c.type);
  // The first argument is true on the client's side and false on the desk's, so it has to follow
  // the session's type.
  vopa::object<vopa::rptSafeChannel> ch(new vopa::rptSafeChannel(
      c.type == session::SESSION_CLIENT, -2, vopa::object<vopa::rptSafeChannelSink>(m.session)));
  // The secrets must be in place before the command runs, or a map that was ignored could not be
  // told from one that was taken.
  ch->secret_set(untouched);
  m.session->set_channel(ch);
  m.session->handle_command(c.command);
  std::map<std::string, std::string> now;
  ch->secret_get(now);
  EXPECT_EQ(now, c.secrets);
  for (const auto& [key, value] : identity) EXPECT_TRUE(log.matching(value).empty()) << key;
  // The one line for the command proves that the log was being captured, which gives the empty
  // searches above their meaning.
  EXPECT_EQ(log.matching("new request :<packet ").size(), 1u);
  // The channel was given the session as its sink and the session was given the channel; this
  // undoes one of the two links before both go out of scope.
  m.session->set_channel({});
}

// Works on a copy, so the shared map stays whole. Only one entry is missing, hence a refusal must
// be due to that entry.
std::map<std::string, std::string> without(const std::string& key) {
  std::map<std::string, std::string> m = identity;
  m.erase(key);
  return m;
}

// The desk sends its own remote secret as m_sec_1 and its local one as m_sec_2, so the client
// stores m_sec_1 as local and m_sec_2 as remote. Bytes in front of the map do no harm, but three
// bytes cut off its front spoil it, and then neither secret changes.
INSTANTIATE_TEST_SUITE_P(
    Maps, IdentityMap,
    testing::Values(
        identity_case{"client_whole_map", session::SESSION_CLIENT, map_packet(identity),
                      {{"secret_local", "secret-one-abcdef"}, {"secret_remote", "secret-two-ghijkl"}}},
        identity_case{"client_after_other_bytes", session::SESSION_CLIENT, map_packet(identity, "\x01\x02junk"),
                      {{"secret_local", "secret-one-abcdef"}, {"secret_remote", "secret-two-ghijkl"}}},
        identity_case{"desk_ignores_it", session::SESSION_DESK, map_packet(identity), untouched},
        identity_case{"one_secret_missing", session::SESSION_CLIENT, map_packet(without("m_sec_2")), untouched},
        identity_case{"key_missing", session::SESSION_CLIENT, map_packet(without("m_key_string")), untouched},
        identity_case{"cut_short", session::SESSION_CLIENT, map_packet(identity).substr(3), untouched}),
    [](const testing::TestParamInfo<identity_case>& info) { return info.param.name; });

TEST(PeerClose, BothCloseWordsStopTheSessionAndItsChannel) {
  for (const char* word : {"close_connection", "close_connection_cc"}) {
    SCOPED_TRACE(word);
    made_session m = make_session(session::SESSION_CLIENT);
    vopa::object<vopa::rptSafeChannel> ch(
        new vopa::rptSafeChannel(true, -2, vopa::object<vopa::rptSafeChannelSink>(m.session)));
    ch->set_stop_check_ms(1);
    m.session->set_channel(ch);
    // The flag must be set beforehand, or finding it cleared further down would prove nothing.
    ASSERT_TRUE(m.session->reconnect_flag());
    m.session->schedule_handle_command(word);
    ASSERT_TRUE(qor_session_test::drain(qor_tesna::POOL_STATUS));
    EXPECT_FALSE(m.session->reconnect_flag());
    // The drain covers only the pool, and the channel may reach state -1 later, so this waits for
    // it with a limit of 20 seconds.
    EXPECT_TRUE(qor_test::wait_until([&] { return ch->current_counters().state == -1; },
                                     std::chrono::seconds(20)));
    m.session->set_channel({});
  }
}

// Both lists are compared whole: the word gives no "connected" and no chat line, unlike a second
// "version".
TEST(PeerReconnect, PeerRestartRestartsThePluginsAndTellsTheUser) {
  made_session m = make_session(session::SESSION_DESK);
  m.session->handle_command("my_intern_reconnect");
  EXPECT_EQ(m.plugins->calls(), strings{"reconnecting_session"});
  EXPECT_EQ(m.session->calls(), strings{"cb_peer_restarted"});
}

struct log_case {
  std::string command;
  std::string shown;
};

TEST(PeerCommandLog, OnlyTheFirstWordOrThePacketSize) {
  // A control byte anywhere, even a tab, turns the whole text into a packet of which only the size
  // is shown: "tab", the tab and "here" make 3 + 1 + 4 = 8 bytes. The blank is no such byte; it
  // ends the first word.
  const log_case cases[] = {
      {"version 4.2.1", "version"},
      {"connection_time 12", "connection_time"},
      {"ping_call", "ping_call"},
      {"", ""},
      {map_packet(identity), "<packet " + std::to_string(map_packet(identity).size()) + " bytes>"},
      {std::string("remote_state\0", 13) + "x", "<packet 14 bytes>"},
      {"tab\there", "<packet 8 bytes>"},
  };
  for (const log_case& c : cases) EXPECT_EQ(qor_tesna::peer_command_log_text(c.command), c.shown) << c.command;
}

}  // namespace
