// The user interface's calls on the socket's node: what each sends the
// peer, the refused permissions, and the credentials' forms.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace {

using namespace shell_test;

// Opens the socket for a desktop version 10 peer and drops whatever opening it sent, so each test
// sees only the commands its own calls cause.
class SocketOptions : public ShellFixture {
 protected:
  void SetUp() override {
    open(10);
    // Called for its side effect of emptying both channels; without it the size checks below would
    // also count commands sent on opening.
    commands();
  }
  // The text is parsed as JSON, so a string value needs its own quotes; empty text gives null.
  std::vector<command> call(const std::string& key, const std::string& value) {
    return call(key, json(value));
  }
  // Invokes the key on the socket's node, expects a null answer, then returns what was sent on
  // either channel since the last collection.
  std::vector<command> call(const std::string& key, const qorjson::element& value) {
    const vopa::fut<qorjson::element> answer = node().state_callback_invoke(key, value, false);
    EXPECT_EQ(answer.get().kind(), qorjson::kind_null) << key;
    return commands();
  }
};

TEST_F(SocketOptions, CommandsToThePeer) {
  struct row {
    const char* key;
    const char* value;
    const char* word;
    std::vector<std::string> values;  // in pop order, each as text
  };
  // The rows pin defaults as well as plain cases. An empty reboot request means "normal" without
  // force, and force is accepted as the text "true". Only "enable" turns the black screen on, so
  // the number 5 gives F. The timeout counts only as a JSON number: 30 is passed on, while the
  // text "30" ends as 10. That number is part of the word itself, leaving no values to pop.
  const row rows[] = {
      {"restart_enable", "", "restart_init", {}},
      {"restart_stop", "", "restart_stop", {}},
      {"req_reboot", "{}", "req_reboot", {"normal", "F"}},
      {"req_reboot", R"({"force":"true","type":"safe"})", "req_reboot", {"safe", "T"}},
      {"req_black_screen", R"("enable")", "req_black_screen", {"T"}},
      {"req_black_screen", R"("disable")", "req_black_screen", {"F"}},
      {"req_black_screen", "5", "req_black_screen", {"F"}},
      {"set_whiteboard_timeout", "30", "WhiteboardTimeout=30", {}},
      {"set_whiteboard_timeout", R"("30")", "WhiteboardTimeout=10", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " " + r.value);
    std::vector<command> sent = call(r.key, r.value);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].word, r.word);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < r.values.size(); ++i) {
      // The expected text also picks the type to pop: "T" and "F" are read as bool, all else as a
      // string. A string value that is exactly "T" or "F" can't be expected in this table.
      if (r.values[i] == "T" || r.values[i] == "F") {
        bool flag = false;
        vopa::vopa_packet<bool>::pop(sent[0].rest, flag);
        values.push_back(flag ? "T" : "F");
      } else {
        std::string text;
        vopa::vopa_packet<std::string>::pop(sent[0].rest, text);
        values.push_back(text);
      }
    }
    EXPECT_EQ(values, r.values);
    // Catches fields in the packet beyond those the row lists.
    EXPECT_TRUE(sent[0].rest.empty());
  }
}

// "admin_pwd" {"admin_pwd", "", remote dialog, password, domain, user}
// pushed in that order, the word last.
TEST_F(SocketOptions, AdministratorCredentialsForms) {
  struct row {
    std::map<std::string, std::string> value;
    const char* user;
    const char* domain;
  };
  // The domain is split off at a backslash or an at sign, or comes from its own "domain" value.
  // After C++ unescaping the third name is two backslashes and alice, which gives the domain ".".
  const row rows[] = {
      {{{"username", "CORP\\alice"}, {"password", "pw"}}, "alice", "CORP"},
      {{{"username", "alice@corp.example"}, {"password", "pw"}}, "alice", "corp.example"},
      {{{"username", "\\\\alice"}, {"password", "pw"}}, "alice", "."},
      {{{"username", "alice"}, {"password", "pw"}, {"domain", "HOME"}}, "alice", "HOME"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value.at("username"));
    std::vector<command> sent = call("admin_enable", qorjson::encode(r.value));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].word, "admin_pwd");
    std::string user, domain, password, empty, first;
    // Starts as true so that the expected false can only come from the packet.
    bool remote_dialog = true;
    // Values pop in the reverse of the order they were pushed, so the user comes first and the
    // leading "admin_pwd" last.
    vopa::vopa_packet<std::string>::pop(sent[0].rest, user);
    vopa::vopa_packet<std::string>::pop(sent[0].rest, domain);
    vopa::vopa_packet<std::string>::pop(sent[0].rest, password);
    vopa::vopa_packet<bool>::pop(sent[0].rest, remote_dialog);
    vopa::vopa_packet<std::string>::pop(sent[0].rest, empty);
    vopa::vopa_packet<std::string>::pop(sent[0].rest, first);
    EXPECT_EQ(user, r.user);
    EXPECT_EQ(domain, r.domain);
    EXPECT_EQ(password, "pw");
    EXPECT_FALSE(remote_dialog);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(first, "admin_pwd");
  }
  // The closing quote matters: it matches the password as a quoted value but not the word
  // admin_pwd, where a d follows.
  EXPECT_TRUE(log.matching("pw\"").empty());

  // Towards an administrator peer nothing of the user's is sent.
  peer_command(packet_of(false, true, true, "admin_mode", "handles"));
  std::vector<command> sent = call("admin_enable", R"({"username":"alice","password":"secret"})");
  ASSERT_EQ(sent.size(), 1u);
  std::string user, domain, password;
  // Starts as false, the opposite of what is expected, for the same reason as above.
  bool remote_dialog = false;
  vopa::vopa_packet<std::string>::pop(sent[0].rest, user);
  vopa::vopa_packet<std::string>::pop(sent[0].rest, domain);
  vopa::vopa_packet<std::string>::pop(sent[0].rest, password);
  vopa::vopa_packet<bool>::pop(sent[0].rest, remote_dialog);
  EXPECT_EQ(user + domain + password, "");
  EXPECT_TRUE(remote_dialog);
  EXPECT_TRUE(log.matching("secret").empty()) << "the password is never logged";
}

TEST_F(SocketOptions, RefusedPermissionsTellTheUserAndSendNothing) {
  // Listens on the session's node, not the socket's. No permission is stored in the settings map,
  // so both calls below are refused.
  const auto messages = answer_calls("message.async", qorjson::element(), true);
  EXPECT_TRUE(call("stream", R"({"control":"true"})").empty());
  EXPECT_TRUE(factory->streams.empty());
  EXPECT_EQ(log.matching("desktop plugin features: streaming is disabled").size(), 1u);
  EXPECT_TRUE(call("request", "{}").empty());
  EXPECT_EQ(log.matching("desktop plugin features: viewing is disabled").size(), 1u);
  const std::vector<qorjson::element> told = messages->questions();
  // One message per refused call, in call order; the assertion also guards the indexing below.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].to_javascript(),
            R"({"text":"[]You are not allowed to share your desktop. Please contact your system administrator."})");
  EXPECT_EQ(told[1].to_javascript(),
            R"({"text":"[]You are not allowed to view remote desktop. Please contact your system administrator."})");
  EXPECT_TRUE(program->take_chat().empty());
}

// The local user's own "stream" call is their consent: it shares at once.
TEST_F(SocketOptions, StreamSharesAtOnce) {
  // Stored after SetUp has opened the socket, so the test passes only if the permission is read
  // when the call is made.
  settings->set("desktop.stream", "true");
  call("stream", R"({"control":"true","best_quality":"true"})");
  ASSERT_EQ(factory->streams.size(), 1u);
  EXPECT_TRUE(factory->streams[0]->saw("ioctl control=true"));
  // Both options were given as the text "true" and are expected in the log as 1.
  EXPECT_EQ(log.matching("streaming_start hi_color:1, control:1").size(), 1u);
}

}  // namespace
