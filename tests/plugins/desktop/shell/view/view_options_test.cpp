// The user interface's calls on the view's node and the words the socket
// hands the runner: what reaches the sharing side, the chat and the node.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/exception_text.h"
#include "tls/log_capture.h"
#include "view_fixture.h"

namespace {

using shell_test::ViewFixture;

// A command as text: its word and its arguments decoded.
std::string describe(shell_test::command c) {
  std::string out = c.word;
  // The pops take what they decode off c.arguments, so the order of the pops is the order on the
  // wire, and whatever is left afterwards was not understood here.
  if (c.word == "select_monitor") {
    int monitor = 0;
    vopa::vopa_packet<int>::pop(c.arguments, monitor);
    out += " " + std::to_string(monitor);
  } else if (c.word == "desktop_driver") {
    long long driver = 0;
    vopa::vopa_packet<long long>::pop(c.arguments, driver);
    out += " " + std::to_string(driver);
  } else if (c.word == "clipboard") {
    // On the wire the target comes first and the switch second, while the text names them the
    // other way round. Swapping the two pops would turn "enabled=0 target=1" into "enabled=1
    // target=0".
    bool target = false, enabled = false;
    vopa::vopa_packet<bool>::pop(c.arguments, target);
    vopa::vopa_packet<bool>::pop(c.arguments, enabled);
    out += std::string(" enabled=") + (enabled ? "1" : "0") + " target=" + (target ? "1" : "0");
  }
  // Bytes left undecoded show in the text, so a command with an argument too many, or a word
  // without a branch above that carries arguments, cannot equal the plain word a row expects.
  if (!c.arguments.empty()) out += " +" + std::to_string(c.arguments.size()) + " bytes";
  return out;
}

// One call on the view's node: the key and value handed in, what the user and the peer allow, and
// the commands the peer must then receive. The rows fill the fields by position, so a new field
// belongs at the end or in every row.
struct option_row {
  const char* name;
  const char* key;
  qorjson::element value;
  bool control_setting = false;    // "desktop.view_control" is "true"
  bool clipboard_setting = false;  // "desktop.clipboard" is "true"
  bool driver_capability = false;  // the peer's "remote.can_desktop_driver"
  // Empty when the call must be dropped without a word to the peer.
  std::vector<std::string> sent;   // the commands, described
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the object's raw bytes.
void PrintTo(const option_row& row, std::ostream* os) { *os << row.name; }

// The rows below are built outside any fixture, where the fixture's own helpers need their class
// name; these two keep the tables short.
qorjson::element text(const char* s) { return ViewFixture::text(s); }
qorjson::element number(long long n) { return ViewFixture::number(n); }

class ViewOption : public ViewFixture, public testing::WithParamInterface<option_row> {};

// A monitor number is cut to its low 32 bits: 0x100000005 becomes 5. A value that is no number
// selects -1. A driver passes only as a number from 0 to 9 and only if the peer has the
// capability, so 10, -1 and "5" send nothing. The clipboard goes on only for the text "true" with
// the setting on; in the other cases the command is still sent, with enabled=0.
INSTANTIATE_TEST_SUITE_P(
    Calls, ViewOption,
    testing::Values(
        option_row{"monitor", "monitor", number(3), false, false, false, {"select_monitor 3"}},
        option_row{"monitor_low_bits", "monitor", number(0x100000005LL), false, false, false, {"select_monitor 5"}},
        option_row{"monitor_negative", "monitor", number(-2), false, false, false, {"select_monitor -2"}},
        option_row{"monitor_text", "monitor", text("2"), false, false, false, {"select_monitor -1"}},
        option_row{"monitor_null", "monitor", qorjson::element(), false, false, false, {"select_monitor -1"}},
        option_row{"driver", "desktop_driver", number(5), false, false, true, {"desktop_driver 5"}},
        option_row{"driver_0", "desktop_driver", number(0), false, false, true, {"desktop_driver 0"}},
        option_row{"driver_9", "desktop_driver", number(9), false, false, true, {"desktop_driver 9"}},
        option_row{"driver_10", "desktop_driver", number(10), false, false, true, {}},
        option_row{"driver_minus_1", "desktop_driver", number(-1), false, false, true, {}},
        option_row{"driver_text", "desktop_driver", text("5"), false, false, true, {}},
        option_row{"driver_unsupported", "desktop_driver", number(5), false, false, false, {}},
        option_row{"control_compatibility", "request_control", text("compatibility"), true, false, false,
                   {"req_control_f12"}},
        option_row{"control", "request_control", text("other"), true, false, false, {"req_control"}},
        option_row{"control_null", "request_control", qorjson::element(), true, false, false, {"req_control"}},
        option_row{"control_not_allowed", "request_control", text("compatibility"), false, false, false, {}},
        option_row{"refresh", "refresh", qorjson::element(), false, false, false, {}},
        option_row{"focus", "focus", qorjson::element(), false, false, false, {}},
        option_row{"clipboard_on", "clipboard", text("true"), false, true, false, {"clipboard enabled=1 target=1"}},
        option_row{"clipboard_on_not_allowed", "clipboard", text("true"), false, false, false,
                   {"clipboard enabled=0 target=1"}},
        option_row{"clipboard_off", "clipboard", text("false"), false, true, false, {"clipboard enabled=0 target=1"}},
        option_row{"clipboard_number", "clipboard", number(1), false, true, false, {"clipboard enabled=0 target=1"}}),
    [](const testing::TestParamInfo<option_row>& info) { return std::string(info.param.name); });

TEST_P(ViewOption, SendsWhatTheCallAsks) {
  const option_row& row = GetParam();
  // A setting whose flag is false is left unset, not written as "false", so those rows also cover
  // the defaults.
  if (row.control_setting) set_setting("desktop.view_control", "true");
  if (row.clipboard_setting) set_setting("desktop.clipboard", "true");
  make();
  // The capability changes after the runner exists, so the driver rows that expect a command hold
  // only if it is read at the time of the call.
  context->caps->can_desktop_driver = row.driver_capability;
  // With nothing sent so far, whatever is found below stems from the one call.
  ASSERT_TRUE(commands().empty()) << "the creation tells the peer nothing";
  // The answer is "null" for dropped calls too; the caller does not learn of a refusal from it.
  EXPECT_EQ(call(row.key, row.value), "null");
  std::vector<std::string> sent;
  for (const auto& c : commands()) sent.push_back(describe(c));
  // The whole list is compared, so a second command or another order fails as well.
  EXPECT_EQ(sent, row.sent);
}

class ViewRunnerOptions : public ViewFixture {};

TEST_F(ViewRunnerOptions, RequestControlWithoutTheSettingIsLogged) {
  // The capture starts before the runner is made, so the count of one below covers the creation
  // too.
  log_capture log;
  make();
  EXPECT_EQ(call("request_control", text("")), "null");
  EXPECT_EQ(log.matching("control not allowed").size(), 1u);
  EXPECT_TRUE(commands().empty());
}

// The interface's clipboard switch is always reported, also when nothing
// changed; the socket's word never is.
TEST_F(ViewRunnerOptions, ClipboardThroughTheHandlerAlwaysSends) {
  set_setting("desktop.clipboard", "true");
  make();
  EXPECT_EQ(call("clipboard", text("true")), "null");
  EXPECT_EQ(call("clipboard", text("true")), "null");
  // These two words really switch the exchange off and on again, yet the lists below hold only the
  // entries of the two calls above.
  runner_sink->ioctl("clipboard", "false");
  runner_sink->ioctl("clipboard", "true");
  std::vector<std::string> sent;
  for (const auto& c : commands()) sent.push_back(describe(c));
  EXPECT_EQ(sent, (std::vector<std::string>{"clipboard enabled=1 target=1", "clipboard enabled=1 target=1"}));
  EXPECT_EQ(program->chat_texts(), (std::vector<std::string>{"enabled clipboard.", "enabled clipboard."}));
  // The switch may reach the node after ioctl has returned, so the value is awaited. It ends on 1
  // because the last word was "true".
  EXPECT_TRUE(wait_value("clipboard", "1"));
}

TEST_F(ViewRunnerOptions, ClipboardStaysOffWithoutTheSetting) {
  make();
  // The decoder starts with the exchange on; the runner switches it off.
  EXPECT_TRUE(wait_value("clipboard", "0"));
  // The setting changes while the runner lives and the next word already obeys it, so it is not
  // fixed at creation.
  set_setting("desktop.clipboard", "true");
  runner_sink->ioctl("clipboard", "true");
  EXPECT_TRUE(wait_value("clipboard", "1"));
  EXPECT_TRUE(commands().empty());
}

struct quality_row {
  const char* name;
  // True hands the text over as the socket's word, false calls the option on the node. The word
  // carries a plain string, so such a row needs a text value.
  bool through_ioctl;
  qorjson::element value;
  bool hi_colour;  // the peer's "remote.can_req_show_hi_color"
  // The bare name; the test adds the quotes of the JSON text.
  const char* quality;
};

void PrintTo(const quality_row& row, std::ostream* os) { *os << row.name; }

class ViewQuality : public ViewFixture, public testing::WithParamInterface<quality_row> {};

// "64k", "best_quality", an empty text and a number all ask for the best quality, which is
// "best_quality" if the peer can show hi colour and "best_quality_ZRLE" if not. "high_speed" and
// "ZRLE_24" keep their names.
INSTANTIATE_TEST_SUITE_P(
    Names, ViewQuality,
    testing::Values(quality_row{"64k", false, text("64k"), false, "best_quality_ZRLE"},
                    quality_row{"empty", false, text(""), false, "best_quality_ZRLE"},
                    quality_row{"not_a_string", false, number(3), false, "best_quality_ZRLE"},
                    quality_row{"best_quality", false, text("best_quality"), false, "best_quality_ZRLE"},
                    quality_row{"64k_hi_colour", false, text("64k"), true, "best_quality"},
                    quality_row{"high_speed", false, text("high_speed"), false, "high_speed"},
                    quality_row{"ZRLE_24_hi_colour", false, text("ZRLE_24"), true, "ZRLE_24"},
                    quality_row{"ioctl_64k", true, text("64k"), false, "best_quality_ZRLE"},
                    quality_row{"ioctl_empty", true, text(""), true, "best_quality"}),
    [](const testing::TestParamInfo<quality_row>& info) { return std::string(info.param.name); });

TEST_P(ViewQuality, NamesTheProfileThePeerServes) {
  const quality_row& row = GetParam();
  make();
  // Set before the request, because the profile is chosen from it when the quality is asked for.
  context->caps->can_req_show_hi_color = row.hi_colour;
  if (row.through_ioctl) {
    EXPECT_EQ(runner_sink->ioctl("quality", *row.value.c_string()), "");
  } else {
    EXPECT_EQ(call("quality", row.value), "null");
  }
  // Read without waiting: the name must be in the node by the time the request returns.
  EXPECT_EQ(value("quality"), std::string("\"") + row.quality + "\"");
}

struct ioctl_row {
  const char* name;
  const char* word;
  // A std::string, because a packed integer may contain zero bytes, at which a C string would end.
  std::string value;
  const char* key;
  const char* json;  // "" for absent
};

void PrintTo(const ioctl_row& row, std::ostream* os) { *os << row.name; }

std::string packet_of(long long n) {
  std::string packet;
  vopa::vopa_packet<long long>::push(packet, n);
  return packet;
}

class ViewIoctl : public ViewFixture, public testing::WithParamInterface<ioctl_row> {};

// A black screen result is written as its number, 7 or -3, but 0 leaves no value at all. Control
// and user activity differ: their off state is written as "0". The words are matched as spelled,
// "local_user_pasive" included.
INSTANTIATE_TEST_SUITE_P(
    Words, ViewIoctl,
    testing::Values(ioctl_row{"control_on", "remote_control_enable", "", "control", "1"},
                    ioctl_row{"control_off", "remote_control_disable", "", "control", "0"},
                    ioctl_row{"user_active", "local_user_active", "", "user_active", "1"},
                    ioctl_row{"user_passive", "local_user_pasive", "", "user_active", "0"},
                    ioctl_row{"driver_up", "desktop_driver_up", "Desktop Stream", "desktop_driver_text",
                              "\"Desktop Stream\""},
                    ioctl_row{"black_screen_result", "res_black_screen", packet_of(7), "res_black_screen", "7"},
                    ioctl_row{"black_screen_negative", "res_black_screen", packet_of(-3), "res_black_screen", "-3"},
                    ioctl_row{"black_screen_zero", "res_black_screen", packet_of(0), "res_black_screen", ""},
                    ioctl_row{"pause", "remote_stream_pause", "", "pause", "1"}),
    [](const testing::TestParamInfo<ioctl_row>& info) { return std::string(info.param.name); });

TEST_P(ViewIoctl, WritesTheNode) {
  make();
  EXPECT_EQ(runner_sink->ioctl(GetParam().word, GetParam().value), "");
  EXPECT_EQ(value(GetParam().key), GetParam().json);
  // These words come from the peer, and none of them is answered with a command.
  EXPECT_TRUE(commands().empty());
}

TEST_F(ViewRunnerOptions, PlayRemovesThePause) {
  make();
  runner_sink->ioctl("remote_stream_pause", "");
  // Without a pause in place, the empty value below would prove nothing.
  ASSERT_EQ(value("pause"), "1");
  runner_sink->ioctl("remote_stream_play", "");
  // Playing takes the value away instead of setting it to "0", so a reader must treat an absent
  // pause as playing.
  EXPECT_EQ(value("pause"), "");
}

TEST_F(ViewRunnerOptions, ABlackScreenResultWithoutAnIntegerIsRefused) {
  make();
  // An empty value holds no packet at all. 1 << 40 is a well-formed packet, but 1099511627776 does
  // not fit the native integer it is read into. Both fail before the node is written, as the last
  // check shows.
  EXPECT_EQ(qor_test::failure_of([&] { runner_sink->ioctl("res_black_screen", ""); }), "error parsing packet");
  EXPECT_EQ(qor_test::failure_of([&] { runner_sink->ioctl("res_black_screen", packet_of(1LL << 40)); }),
            "number too big to be stored in native variable");
  EXPECT_EQ(value("res_black_screen"), "");
}

TEST_F(ViewRunnerOptions, AnUnknownWordIsLogged) {
  log_capture log;
  make();
  // An unknown word gives the same empty answer as a known one; only the log tells them apart.
  EXPECT_EQ(runner_sink->ioctl("bogus_word", "x"), "");
  EXPECT_EQ(log.matching("unknown ioctl bogus_word").size(), 1u);
}

}  // namespace
