// The relay's server commands and named messages to one side of a session,
// from the "cmd" and "msg" lines of standard input: their parsing, their
// JSON, and what the side's client receives, in process and through the
// program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex_text.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tests/tools/relay/session_relay.h"
#include "tests/tools/relay/standin_process.h"
#include "tools/relay/command_json.h"
#include "tools/relay/relay_command.h"
#include "tools/relay/session_pushes.h"

namespace {

using standin::command_json;
using standin::relay_command;
namespace wire = relay_test::wire;

// Nine digits not starting with zero. The refusals below show that the parser turns away 012345678
// for its leading zero and 12345678 for being a digit short.
const std::string code = "123456789";

// A relay call as the client's line RPC endpoint reads it: the length line,
// then the call's number, a line feed and the payload.
std::string relay_call(int number, const std::string& payload) {
  // The length counts the call's number and its line feed as well as the payload, and nothing
  // follows the payload. For call 1 with close_connection the body is 2 + 16 bytes, so the whole
  // is "18\n1\nclose_connection".
  const std::string body = std::to_string(number) + "\n" + payload;
  return std::to_string(body.size()) + "\n" + body;
}

// Each row pairs an input line with the exact payload bytes. A word's text keeps its inner double
// spaces but loses the trailing one. JSON members come out sorted by name, so "chat" goes before
// "message" whatever the order typed.
TEST(ServerPushCommands, ParseToTheBytesTheClientGets) {
  struct row {
    std::string line;
    relay_command::kind what;
    standin::session_role role;
    std::string name;
    // For a "msg" line this holds only the encoded strings. The name stays apart in its own field,
    // and is joined to them when the message is sent.
    std::string payload;
  };
  // A features payload starts with the word and its terminating NUL, hence the size 9 for eight
  // letters. Then comes each name with its map, and last the count of names: "a[9999]" with an
  // empty map, "desktop" with one pair, then 2. An empty message object is just the number 0.
  const std::vector<row> rows = {
      {"cmd " + code + " desk word close_connection", relay_command::kind::server_command,
       standin::session_role::desk, "", "close_connection"},
      {"cmd " + code + " client word open_at_end  https://example.com/a b ", relay_command::kind::server_command,
       standin::session_role::client, "", "open_at_end  https://example.com/a b"},
      {"cmd " + code + " desk message {\"disconnect\":\"0\"}", relay_command::kind::server_command,
       standin::session_role::desk, "", wire::map({{"disconnect", "0"}})},
      {"cmd " + code + " client message { \"message\" : \"<b>\\\"hi\\\"</b>\\u00e9\\ud83d\\ude00\", \"chat\":\"\" }",
       relay_command::kind::server_command, standin::session_role::client, "",
       wire::map({{"chat", ""}, {"message", "<b>\"hi\"</b>\xc3\xa9\xf0\x9f\x98\x80"}})},
      {"cmd " + code + " desk message {}", relay_command::kind::server_command, standin::session_role::desk, "",
       wire::number(0)},
      {"cmd " + code + " desk features {\"desktop\":{\"quality\":\"high\"},\"a[9999]\":{}}",
       relay_command::kind::server_command, standin::session_role::desk, "",
       std::string("features", 9) + wire::text("a[9999]") + wire::number(0) + wire::text("desktop") +
           wire::map({{"quality", "high"}}) + wire::number(2)},
      {"msg " + code + " client chat_live first second", relay_command::kind::named_message,
       standin::session_role::client, "chat_live", wire::text("first") + wire::text("second")},
      {"msg " + code + " desk rec", relay_command::kind::named_message, standin::session_role::desk, "rec", ""},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.line);
    const relay_command command = relay_command::parse(each.line);
    EXPECT_EQ(command.error, "");
    EXPECT_EQ(command.what, each.what);
    EXPECT_EQ(command.code, code);
    EXPECT_EQ(command.role, each.role);
    EXPECT_EQ(command.name, each.name);
    // Compared as hex because payloads hold NUL and other unprintable bytes, which would be hard
    // to read in a failure message.
    EXPECT_EQ(qor_test::hex(command.payload), qor_test::hex(each.payload));
  }
}

// There are two sorts of refusal: a line of the wrong shape gets the fixed text on how the command
// is formed, while a well-formed line with bad JSON gets the JSON reader's own message behind "cmd
// message: " or "cmd features: ".
TEST(ServerPushCommands, RefuseWhatTheyCannotSend) {
  // A missing text, an unknown side, a bad code and an unknown form all give this one message, so
  // it doesn't tell which word was wrong.
  const std::string form = "cmd takes a code, desk or client, word, features or message, and a text";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"cmd " + code + " desk word", form},
      {"cmd " + code + " both word x", form},
      {"cmd 012345678 desk word x", form},
      {"cmd " + code + " desk shout x", form},
      {"cmd " + code + " desk message {\"a\":1}", "cmd message: a string must begin with \""},
      {"cmd " + code + " desk message {\"a\":{\"b\":\"c\"}}", "cmd message: a string must begin with \""},
      {"cmd " + code + " desk message {\"a\":\"b\"} x", "cmd message: nothing may follow the object"},
      {"cmd " + code + " desk message [\"a\"]", "cmd message: an object must begin with {"},
      {"cmd " + code + " desk features {\"a\":\"b\"}", "cmd features: an object must begin with {"},
      {"cmd " + code + " desk features {\"a\":{\"b\":{}}}", "cmd features: a string must begin with \""},
      {"msg " + code + " desk", "msg takes a code, desk or client, a name and strings if any"},
      {"msg 12345678 desk rec", "msg takes a code, desk or client, a name and strings if any"},
  };
  for (const auto& [line, error] : rows) {
    const relay_command command = relay_command::parse(line);
    EXPECT_EQ(command.what, relay_command::kind::invalid) << line;
    EXPECT_EQ(command.error, error) << line;
  }
}

TEST(CommandJson, ReadsObjectsOfStringsOnly) {
  struct row {
    std::string text;
    // No value means the text was refused; "{}" gives a value that is an empty map, so the two
    // must not be confused.
    std::optional<command_json::strings> read;
    std::string error;
  };
  const std::vector<row> rows = {
      {"{}", command_json::strings{}, ""},
      {" {\"a\" : \"1\" ,\"b\":\"\"} ", command_json::strings{{"a", "1"}, {"b", ""}}, ""},
      {"{\"a\":\"1\",\"a\":\"2\"}", command_json::strings{{"a", "2"}}, ""},
      {R"({"e":"\"\\\/\b\f\n\r\t\u0041\u00e9"})",
       command_json::strings{{"e", "\"\\/\b\f\n\r\tA\xc3\xa9"}}, ""},
      {R"({"s":"\ud83d\ude00"})", command_json::strings{{"s", "\xf0\x9f\x98\x80"}}, ""},
      {"", std::nullopt, "an object must begin with {"},
      {"{\"a\":\"1\"", std::nullopt, "members must be separated by ,"},
      {"{\"a\":\"1\",}", std::nullopt, "a string must begin with \""},
      {"{\"a\" \"1\"}", std::nullopt, "a member's name must be followed by :"},
      {"{\"a\":\"1", std::nullopt, "a string must end with \""},
      {"{\"a\":\"\x01\"}", std::nullopt, "a string may not hold a control character"},
      {R"({"a":"\x"})", std::nullopt, "unknown escape in a string"},
      {R"({"a":"\u12"})", std::nullopt, "\\u takes four hexadecimal digits"},
      {R"({"a":"\ude00"})", std::nullopt, "a low surrogate without a high one"},
      {R"({"a":"\ud83dx"})", std::nullopt, "a high surrogate without a low one"},
      {"{} {}", std::nullopt, "nothing may follow the object"},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.text);
    // Made anew for each row, so a message left by an earlier refusal can't pass for this row's.
    std::string error;
    EXPECT_EQ(command_json::parse_strings(each.text, error), each.read);
    EXPECT_EQ(error, each.error);
  }
  std::string error;
  // The form that features use, one level deeper: every value must itself be an object of strings.
  // An empty inner object still counts as an entry, so "q" is kept.
  EXPECT_EQ(command_json::parse_objects(R"({"p":{"k":"v"},"q":{}})", error),
            (command_json::objects{{"p", {{"k", "v"}}}, {"q", {}}}));
}

// A desk and a client in one session on the relay in process.
class SessionPushes : public ::testing::Test {
 protected:
  void SetUp() override {
    made = desk->create_session();
    ASSERT_TRUE(client->join(made));
  }
  // Returns the empty string when the command was sent, otherwise the reason it was not.
  std::string push(const std::string& line) {
    const relay_command command = relay_command::parse(line);
    EXPECT_EQ(command.error, "") << line;
    return standin::push_to_session(command, relay.sessions, relay.calls, relay.messages);
  }

  // Declared before the peers because their initializers connect to it, and so destroyed after
  // them. The desk is made first and is connection 1, the client connection 2, a number the tests
  // below rely on.
  relay_test::session_relay relay;
  std::unique_ptr<relay_test::session_peer> desk = relay.peer();
  std::unique_ptr<relay_test::session_peer> client = relay.peer();
  relay_test::session_made made;
};

// Calls are numbered across both sides, not per connection: the desk gets 1 and 3, the client 2.
TEST_F(SessionPushes, ServerCommandsAreCallsOnTheSidesControlChannel) {
  const int rpc = relay_test::session_peer::rpc_channel;
  EXPECT_EQ(push("cmd " + made.code + " desk word close_connection"), "");
  EXPECT_EQ(push("cmd " + made.code + " client message {\"disconnect\":\"30\"}"), "");
  EXPECT_EQ(push("cmd " + made.code + " desk features {\"chat\":{}}"), "");
  const std::string first = relay_call(1, "close_connection");
  const std::string third =
      relay_call(3, std::string("features", 9) + wire::text("chat") + wire::number(0) + wire::number(1));
  // Both of the desk's calls are taken together, which also checks that nothing comes between
  // them.
  EXPECT_EQ(qor_test::hex(desk->take(rpc, first.size() + third.size())), qor_test::hex(first + third));
  const std::string second = relay_call(2, wire::map({{"disconnect", "30"}}));
  EXPECT_EQ(qor_test::hex(client->take(rpc, second.size())), qor_test::hex(second));
  // The client's answer to a call is ignored; its own calls go on.
  desk->client().send_secure(rpc, "9\nresult 1\n");
  EXPECT_EQ(desk->call(wire::call(10)), wire::flag(false) + wire::number(3));
}

TEST_F(SessionPushes, NamedMessagesGoToTheSidesMessageChannel) {
  // The client has joined but has not opened a "QORMSG" channel, so the refusal names its
  // connection, 2.
  EXPECT_EQ(push("msg " + made.code + " client chat_live a b"), "no QORMSG channel on 2");
  client->open("QORMSG", 3, true);
  // The relay may not have handled the opening yet, so the push is repeated until it is accepted.
  // It stops at the first success, so only one message is sent.
  ASSERT_TRUE(relay_test::wait_until(
      [&] { return push("msg " + made.code + " client chat_live a b").empty(); }));
  // The strings go first and the message's name after them, the reverse of the order on the "msg"
  // line.
  const std::string expected = wire::text("a") + wire::text("b") + wire::text("chat_live") + wire::number(0);
  EXPECT_EQ(qor_test::hex(client->take(3, expected.size())), qor_test::hex(expected));
}

// The codes here are well formed, so parsing succeeds and it is the push that fails.
TEST_F(SessionPushes, ASideThatIsNotThereIsNamed) {
  EXPECT_EQ(push("cmd 987654321 desk word x"), "no desk connection in session 987654321");
  EXPECT_EQ(push("msg 987654321 client x"), "no client connection in session 987654321");
}

// The program takes the lines from standard input, in order with the
// others, and names what it cannot send.
TEST(RelayProgramPushes, CmdAndMsgLinesReachTheClient) {
  relay_test::standin_process relay(QOR_RELAY_PROGRAM, {});
  const std::string ca = qor_test::read_file(relay.state_folder() + "/ca.crt");
  relay_test::session_peer desk(relay.port(), ca);
  const relay_test::session_made made = desk.create_session();
  desk.open("QORMSG", 3, true);
  // A "msg" line handled before the channel is open would be refused, so the test waits for the
  // relay to report the opening.
  ASSERT_TRUE(relay.wait_for([](const auto& e) { return e.name == "open" && e.field("service") == "QORMSG"; }));

  ASSERT_TRUE(relay.command("cmd " + made.code + " desk message {\"message\":\"hi\",\"chat\":\"\"}"));
  ASSERT_TRUE(relay.command("msg " + made.code + " desk rec part"));
  // This is the first call of a fresh relay, hence number 1, and "chat" comes first though the
  // line gave "message" first.
  const std::string call = relay_call(1, wire::map({{"chat", ""}, {"message", "hi"}}));
  EXPECT_EQ(qor_test::hex(desk.take(relay_test::session_peer::rpc_channel, call.size())), qor_test::hex(call));
  const std::string message = wire::text("part") + wire::text("rec") + wire::number(0);
  EXPECT_EQ(qor_test::hex(desk.take(3, message.size())), qor_test::hex(message));

  // One line parses but has no client to go to, as only a desk ever connected; the other fails in
  // parsing. Both come back the same way, as an "error" event with the reason in its "message"
  // field.
  for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
           {"cmd " + made.code + " client word dont_reconnect", "no client connection in session " + made.code},
           {"cmd " + made.code + " desk message []", "cmd message: an object must begin with {"},
       }) {
    ASSERT_TRUE(relay.command(line));
    EXPECT_TRUE(relay.wait_for([&](const auto& e) { return e.name == "error" && e.field("message") == error; }))
        << line;
  }
}

}  // namespace
