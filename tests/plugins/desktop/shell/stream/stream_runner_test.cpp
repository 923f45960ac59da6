#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "json/typed_value.h"
#include "plugin_abi/xapi_fut.h"
#include "QorTesna/common/plugin_host/state_handler_double.h"
#include "stream_fixture.h"
#include "stream/backlog_hold.h"
#include "support/wait_until.h"

namespace {

using namespace stream_test;
using strings = std::vector<std::string>;
using namespace std::chrono_literals;
constexpr long long backlog_check_ms = desktop::backlog_hold::check_ms;

qorjson::element text(const std::string& value) { return qorjson::encode(value); }

class StreamRunner : public StreamFixture {};

// The runner's keys, its first messages and the socket's keys; a second
// runner takes the next number and becomes "last"; its end is told.
TEST_F(StreamRunner, CreationPublishesTheRunnerAndItsEndIsTold) {
  create();
  const std::string first = node_name();
  EXPECT_EQ(runner_value("state"), R"("created")");
  EXPECT_EQ(runner_value("type"), R"("stream")");
  EXPECT_EQ(desktop_node.state_get_raw("active_stream").to_javascript(), "1");
  EXPECT_EQ(activity(), strings{"s--"});
  EXPECT_EQ(chat(), strings{"started desktop showing."});
  EXPECT_EQ(log.matching("stream_runner: alive").size(), 1u);
  EXPECT_TRUE(encoder->applied().empty()) << "nothing applied before start without a connection";

  vopa::refc_obj<desktop::sink> keep_first = runner;
  fake_encoder* first_encoder = encoder;
  create();
  const std::string second = node_name();
  EXPECT_EQ(std::stoi(second.substr(10)), std::stoi(first.substr(10)) + 1);
  activity();
  chat();

  end_stream();
  EXPECT_EQ(desktop_node.state_get_raw(second + ".state").to_javascript(), R"("deleted")");
  EXPECT_EQ(desktop_node.state_get_raw("active_stream").to_javascript(), "1") << "the first still lives";
  EXPECT_EQ(events.take(), strings{"transport close"});
  EXPECT_EQ(activity(), strings{"s--"});
  EXPECT_EQ(chat(), strings{"stopped desktop showing."});

  runner = std::move(keep_first);
  encoder = first_encoder;
  end_stream();
  EXPECT_EQ(desktop_node.state_get_raw("active_stream").to_javascript(), "0");
  EXPECT_EQ(events.take(), strings{"transport close"});
  EXPECT_EQ(activity(), strings{"---"});
  EXPECT_EQ(chat(), strings{"stopped desktop showing."});
  EXPECT_TRUE(commands().empty());
}

struct word_case {
  const char* name;
  const char* value;
  std::function<void(jorm::encoder_settings&)> expect;
};

// Every settings word before the start goes into the record only; the
// record reaches the encoder whole with the next application after start.
TEST_F(StreamRunner, WordsBeforeStartFillTheRecordOnly) {
  const std::vector<word_case> cases = {
      {"disable_local", "true", [](jorm::encoder_settings& s) { s.disable_local = true; }},
      {"disable_background", "false", [](jorm::encoder_settings& s) { s.disable_background = false; }},
      {"swap_mouse23_buttons", "yes", [](jorm::encoder_settings&) {}},  // only "true" is true
      {"desktop_driver", "poll", [](jorm::encoder_settings& s) { s.desktop_driver = 1; }},
      {"whiteboard_timeout", "30", [](jorm::encoder_settings& s) { s.whiteboard_timeout = 30; }},
      {"select_monitor", "2x", [](jorm::encoder_settings& s) { s.select_monitor = 0; }},
      {"whiteboard_file", "/tmp/wb", [](jorm::encoder_settings& s) { s.whiteboard_file = "/tmp/wb"; }},
      {"black_screen", "Please wait", [](jorm::encoder_settings& s) { s.black_screen = "Please wait"; }},
  };
  create();
  jorm::encoder_settings expected;
  for (const word_case& c : cases) {
    EXPECT_EQ(word(c.name, c.value), "");
    c.expect(expected);
  }
  EXPECT_EQ(word("update_settings"), "");
  EXPECT_TRUE(encoder->applied().empty());
  EXPECT_EQ(runner_value("options"), "null");
  EXPECT_EQ(log.matching("setting desktop_driver:poll").size(), 1u);

  runner->start();
  EXPECT_EQ(encoder->calls(), strings{"start"});
  word("update_settings");
  ASSERT_EQ(encoder->applied().size(), 1u);
  EXPECT_TRUE(encoder->last() == expected);
  const std::string options = runner_value("options");
  for (const char* member : {R"("desktop_driver":"poll")", R"("black_screen":1)", R"("select_monitor":0)",
                             R"("whiteboard_timeout":30)", R"("disable_local":1)", R"("disable_background":0)",
                             R"("whiteboard_file":"/tmp/wb")"})
    EXPECT_NE(options.find(member), std::string::npos) << member << " in " << options;
  EXPECT_EQ(options.find("disable_local_applies"), std::string::npos);

  // After the start every word applies the record again.
  word("desktop_driver", "9");
  ASSERT_EQ(encoder->applied().size(), 2u);
  EXPECT_EQ(encoder->last().desktop_driver, 0);
  EXPECT_NE(runner_value("options").find(R"("desktop_driver":"auto")"), std::string::npos);
}

struct control_case {
  const char* name;
  const char* setting;  // "desktop.stream_control"; null: not set
  const char* asked;
  bool granted;
};
void PrintTo(const control_case& c, std::ostream* os) { *os << c.name; }

class ControlTable : public StreamFixture, public testing::WithParamInterface<control_case> {};

// Control only with the setting on; asked for without it, control is
// withdrawn: no keyboard, mouse or clipboard control, whiteboard accepted.
TEST_P(ControlTable, ControlFollowsTheSetting) {
  const control_case& c = GetParam();
  if (c.setting) {
    settings->set("desktop.stream_control", c.setting);
  } else {
    std::lock_guard<std::mutex> hold(settings->mutex);
    settings->values.erase("desktop.stream_control");
  }
  create();
  activity();
  word("control", c.asked);
  const jorm::encoder_settings s = encoder->last();
  EXPECT_EQ(s.control_keyboard, c.granted);
  EXPECT_EQ(s.control_mouse, c.granted);
  EXPECT_EQ(s.control_clipboard, c.granted);
  EXPECT_EQ(s.accept_whiteboard, !c.granted);
  EXPECT_EQ(commands(), strings{c.granted ? "remote_control_enable" : "remote_control_disable"});
  EXPECT_EQ(activity(), strings{c.granted ? "sc-" : "s--"});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ControlTable,
    testing::Values(control_case{"granted", "true", "true", true},
                    control_case{"setting_off", "false", "true", false},
                    control_case{"setting_missing", nullptr, "true", false},
                    control_case{"setting_True", "True", "true", false},
                    control_case{"asked_off", "true", "false", false}),
    [](const testing::TestParamInfo<control_case>& info) { return info.param.name; });

// The user interface's handler of the control requests on "desktop": keeps
// every request's future for the test to answer, or answers at once.
class RequestFixture : public StreamFixture {
 protected:
  RequestFixture() {
    for (const char* key : {"req_control", "req_control_f12"})
      desktop_node.state_callback_add(key, handler_ref());
  }
  ~RequestFixture() override {
    for (const char* key : {"req_control", "req_control_f12"})
      desktop_node.state_callback_del(key, handler_ref());
  }
  vopa_abi::refc_obj<plugin_abi::state_callback_ifc> handler_ref() {
    return vopa_abi::refc_obj<plugin_abi::state_callback_ifc>(handler.get());
  }
  bool controlled() { return encoder->last().control_keyboard; }
  void answer(const qorjson::element& value) {
    std::lock_guard<std::mutex> hold(m_mutex);
    ASSERT_FALSE(pending.empty());
    pending.front().set(value);
    pending.erase(pending.begin());
  }

  std::mutex m_mutex;
  std::vector<xapi_fut<qorjson::element>> pending;
  std::vector<std::string> texts;
  std::shared_ptr<std::atomic<int>> gone = std::make_shared<std::atomic<int>>(0);
  vopa_abi::refc_obj<qor_test::state_handler_double> handler{new qor_test::state_handler_double(
      gone, [this](const std::string&, const qorjson::element& value, const xapi_fut<qorjson::element>& result) {
        std::map<std::string, std::string> members;
        qorjson::simplify(&value, members);
        std::lock_guard<std::mutex> hold(m_mutex);
        texts.push_back(members["title"] + "|" + members["expecting"] + "|" + members["text"]);
        pending.push_back(result);
        return 0;
      })};
};

struct answer_case {
  const char* name;
  const char* answer;  // JSON
  bool granted;
};
void PrintTo(const answer_case& c, std::ostream* os) { *os << c.name; }

class AnswerTable : public RequestFixture, public testing::WithParamInterface<answer_case> {};

// Only {"action": "ok"} grants control; the request never holds the word's
// thread.
TEST_P(AnswerTable, OnlyOkGrants) {
  create();
  word("req_control");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(texts, strings{"Request for control|ok|Operator would like to remotely control your keyboard and mouse."});
  EXPECT_TRUE(encoder->applied().empty());
  qorjson::element value;
  qorjson::element::parse_json(value, GetParam().answer, static_cast<int>(std::strlen(GetParam().answer)));
  answer(value);
  EXPECT_EQ(controlled(), GetParam().granted);
  EXPECT_EQ(encoder->applied().size(), GetParam().granted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerTable,
    testing::Values(answer_case{"ok", R"({"action":"ok"})", true},
                    answer_case{"ok_and_more", R"({"action":"ok","n":1})", true},
                    answer_case{"cancel", R"({"action":"cancel"})", false},
                    answer_case{"empty_map", "{}", false}, answer_case{"null", "null", false},
                    answer_case{"action_not_text", R"({"action":1})", false},
                    answer_case{"text", R"("ok")", false}),
    [](const testing::TestParamInfo<answer_case>& info) { return info.param.name; });

// No answer for 60 s denies; "stop" meanwhile is carried out at once; an
// answer after the limit changes nothing.
TEST_F(RequestFixture, UnansweredFor60sIsDeniedWhileStopGoesOn) {
  create();
  word("req_control_f12");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Compatibility keys (F12)"), std::string::npos);
  word("stop");
  EXPECT_EQ(encoder->calls(), strings{"stop"});

  advance(59999);
  EXPECT_TRUE(log.matching("control request unanswered").empty());
  advance(1);
  EXPECT_EQ(log.matching("control request unanswered: denied").size(), 1u);
  answer(qorjson::encode(std::map<std::string, std::string>{{"action", "ok"}}));
  EXPECT_TRUE(encoder->applied().empty());
  EXPECT_TRUE(commands().empty()) << "no control command went out";
}

// A request still open when the stream closes is dropped with it.
TEST_F(RequestFixture, CloseAbandonsAnOpenRequest) {
  create();
  word("req_control");
  end_stream();
  answer(qorjson::encode(std::map<std::string, std::string>{{"action", "ok"}}));
  EXPECT_TRUE(log.matching("enable control").empty());
}

// A handler that fails denies; nobody serving the key denies.
TEST_F(StreamRunner, AFailedRequestDenies) {
  create();
  word("req_control");  // no handler on "desktop"
  EXPECT_EQ(log.matching("control request denied").size(), 1u);
  EXPECT_TRUE(encoder->applied().empty());
}

struct clipboard_step {
  enum kind { peer_word, local_option, control, start, setting_off } what;
  bool on;
};
struct clipboard_case {
  const char* name;
  std::vector<clipboard_step> steps;
  bool shared;              // clipboard_notify at the end
  strings clipboard_packets;  // "clipboard enabled target" sent to the peer
};
void PrintTo(const clipboard_case& c, std::ostream* os) { *os << c.name; }

class ClipboardTable : public StreamFixture, public testing::WithParamInterface<clipboard_case> {};

// The local clipboard reaches the viewer only while control is granted or
// after the local user shared it; the viewer's word and the start never
// share it; the viewer learns only of the local user's changes and of
// control withdrawn.
TEST_P(ClipboardTable, SharedOnlyWithControlOrByTheLocalUser) {
  using step = clipboard_step;
  create();
  for (const clipboard_step& s : GetParam().steps) {
    switch (s.what) {
      case step::peer_word:
        word("clipboard", s.on ? "true" : "false");
        break;
      case step::local_option:
        call("clipboard", text(s.on ? "true" : "false"));
        break;
      case step::control:
        word("control", s.on ? "true" : "false");
        break;
      case step::start:
        runner->start();
        break;
      case step::setting_off:
        settings->set("desktop.clipboard", "false");
        break;
    }
  }
  EXPECT_EQ(encoder->last().clipboard_notify, GetParam().shared);
  EXPECT_EQ(encoder->last().clipboard_accept, GetParam().shared);
  strings packets;
  for (const std::string& line : commands())
    if (line.rfind("clipboard", 0) == 0) packets.push_back(line);
  EXPECT_EQ(packets, GetParam().clipboard_packets);
}

using step = clipboard_step;
INSTANTIATE_TEST_SUITE_P(
    Rows, ClipboardTable,
    testing::Values(
        clipboard_case{"peer_word_alone", {{step::peer_word, true}}, false, {}},
        clipboard_case{"peer_word_then_start", {{step::peer_word, true}, {step::start, true}}, false, {}},
        clipboard_case{"local_user", {{step::local_option, true}}, true, {"clipboard true false"}},
        clipboard_case{"local_user_twice", {{step::local_option, true}, {step::local_option, true}}, true,
                       {"clipboard true false"}},
        clipboard_case{"local_user_then_peer_off", {{step::local_option, true}, {step::peer_word, false}},
                       false, {"clipboard true false"}},
        clipboard_case{"control_then_peer_word", {{step::control, true}, {step::peer_word, true}}, true, {}},
        clipboard_case{"control_withdrawn",
                       {{step::control, true}, {step::peer_word, true}, {step::control, false}}, false,
                       {"clipboard false false"}},
        clipboard_case{"control_withdrawn_local_stays",
                       {{step::local_option, true}, {step::control, true}, {step::control, false}}, true,
                       {"clipboard true false"}},
        clipboard_case{"setting_off", {{step::setting_off, true}, {step::local_option, true}}, false, {}}),
    [](const testing::TestParamInfo<clipboard_case>& info) { return info.param.name; });

// The encoder's notifications become keys and commands to the viewer.
TEST_F(StreamRunner, EncoderNotificationsReachTheViewer) {
  create();
  word("black_screen", "Wait");
  commands();
  as_transport().user_active(true);
  EXPECT_EQ(runner_value("user_active"), "1");
  as_transport().user_active(false);
  as_transport().desktop_driver_up(3);
  as_transport().desktop_driver_up(9);
  as_transport().black_screen_end(5);
  EXPECT_TRUE(encoder->applied().empty()) << "a failed black screen keeps the text";
  as_transport().black_screen_end(0);
  ASSERT_EQ(encoder->applied().size(), 1u);
  EXPECT_EQ(encoder->last().black_screen, "");
  as_transport().reserved();
  EXPECT_EQ(commands(), (strings{"local_user_active", "local_user_pasive", "desktop_driver_up 3 Mirror Driver",
                                 "desktop_driver_up 9 ", "res_black_screen 5", "res_black_screen 0"}));
}

// "down" clears disable_local_applies; any other status sets it; a status
// present before the runner is read at once.
TEST_F(StreamRunner, ConnectionStatusDecidesWhetherLocalInputIsIgnored) {
  session_node.state_set("connection.status", "down", false);
  create();
  ASSERT_EQ(encoder->applied().size(), 1u);
  EXPECT_FALSE(encoder->last().disable_local_applies);
  for (const char* status : {"up", "", "down", "connecting"}) {
    session_node.state_set("connection.status", status, false);
    EXPECT_EQ(encoder->last().disable_local_applies, std::string(status) != "down") << status;
  }
  EXPECT_EQ(log.matching("streaming: connection status changed: connecting").size(), 1u);
}

// The user interface's calls on the runner's node, and nothing once closed.
TEST_F(StreamRunner, OptionCallsAndClose) {
  create();
  EXPECT_EQ(call("select_monitor", qorjson::encode(2LL)).kind(), qorjson::kind_null);
  EXPECT_EQ(encoder->last().select_monitor, 2) << "applied before the start";
  call("local_whiteboard", qorjson::encode(0LL));
  call("local_whiteboard", qorjson::encode(1LL));
  call("control", qorjson::encode(1LL));  // not a text: ignored
  call("stop", qorjson::element());
  EXPECT_EQ(encoder->calls(), (strings{"whiteboard on", "stop"}));
  EXPECT_EQ(encoder->applied().size(), 1u);
  word("freeze");
  word("bogus", "1");
  EXPECT_EQ(log.matching("initiating freeze").size(), 1u);
  EXPECT_EQ(log.matching("unknown ioctl bogus").size(), 1u);

  commands();
  runner->ioctl("stop", "");
  vopa::refc_obj<jorm::encoder_ifc::transport> transport = encoder->transport;
  transport->close();
  transport->close();
  EXPECT_EQ(events.take(), strings{"transport close"});
  EXPECT_THROW(transport->send(vopa::netbuf::from_string("x")), vopa::exception);
  EXPECT_THROW(call("stop", qorjson::element()), vopa::exception);
  session_node.state_set("connection.status", "down", false);
  EXPECT_TRUE(encoder->last().disable_local_applies) << "no watch after close";
  // Notifications still go through.
  transport->user_active(true);
  EXPECT_EQ(commands(), strings{"local_user_active"});
}

// A viewer that keeps asking for updates but reads nothing: its requests
// wait while the backlog is over 8 MiB, so the backlog stays within the
// limit and one update; once it reads, the requests go on, in order.
TEST_F(StreamRunner, AViewerThatDoesNotReadCannotPileUpdatesUp) {
  constexpr std::int64_t update = 1 << 20;
  constexpr std::int64_t limit = std::int64_t{8} << 20;
  create();
  runner->start();
  encoder->on_received = [this](const vopa::netbuf&) {
    encoder->transport->send(vopa::netbuf::from_string(std::string(update, 'u')));
  };
  for (int i = 0; i < 40; ++i) runner->received(vopa::netbuf::from_string("r" + std::to_string(i)));
  EXPECT_EQ(encoder->received_count(), 9u) << "the ninth request found 8 MiB, not more";
  EXPECT_EQ(trans->backlog.load(), limit + update);
  EXPECT_LE(stream->peak.load(), limit + update);
  EXPECT_EQ(log.matching("holding the viewer's requests").size(), 1u);

  // Still nothing read: the checks keep holding.
  for (int i = 0; i < 3; ++i) advance(backlog_check_ms);
  EXPECT_EQ(encoder->received_count(), 9u);

  // The viewer reads everything; the next check lets requests through
  // until the backlog is over the limit again.
  const auto held_at = [&](std::size_t delivered) {
    return qor_test::wait_until(
        [&] { return encoder->received_count() == delivered && trans->backlog.load() == limit + update; }, 10s);
  };
  for (std::size_t delivered : {18u, 27u}) {
    trans->backlog.store(0);
    advance(backlog_check_ms);
    EXPECT_TRUE(held_at(delivered)) << delivered;
    EXPECT_LE(stream->peak.load(), limit + update);
  }
  encoder->on_received = nullptr;
  trans->backlog.store(0);
  advance(backlog_check_ms);
  EXPECT_EQ(encoder->received_count(), 40u);
  strings order;
  for (int i = 0; i < 40; ++i) order.push_back("r" + std::to_string(i));
  EXPECT_EQ(encoder->received_strings(), order);
}

// A viewer that reads nothing and goes on sending cannot fill the sharing
// side's memory with what waits: past 16 MiB held, its stream ends and
// nothing more is kept.
TEST_F(StreamRunner, AViewerThatSendsWithoutReadingEndsItsStream) {
  create();
  runner->start();
  trans->backlog.store(std::int64_t{9} << 20);
  const std::string piece(std::size_t{1} << 20, 'k');
  for (int i = 0; i < 16; ++i) runner->received(vopa::netbuf::from_string(piece));
  EXPECT_EQ(encoder->received_count(), 0u);
  EXPECT_TRUE(log.matching("ending the stream").empty());
  runner->received(vopa::netbuf::from_string("x"));
  EXPECT_EQ(log.matching("the viewer sent 16777217 bytes while reading nothing: ending the stream").size(), 1u);
  EXPECT_EQ(encoder->calls(), (strings{"start", "stop"}));
  runner->received(vopa::netbuf::from_string(piece));
  trans->backlog.store(0);
  advance(backlog_check_ms);
  EXPECT_EQ(encoder->received_count(), 0u) << "nothing held is delivered after the end";
}

}  // namespace
