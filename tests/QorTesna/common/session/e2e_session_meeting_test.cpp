// A desk session and a client session of this process meet through the
// relay stand-in as a process: the desk logs in and gets a code, the client
// joins with it, both reliable channels connect end to end over the peers'
// TLS on "QORT2", and the session channel carries data both ways. The
// stand-in's control-call events show what each side asked in which order,
// and the log file written meanwhile holds none of the session's secrets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config_init/tesna_version.h"
#include "e2e_session_harness.h"
#include "log/log_escape.h"
#include "net/socket_test_support.h"
#include "session/session_tls.h"

namespace {

using qor_e2e::meeting;
using qor_e2e::world;

class e2e_meeting : public socket_test::socket_layer_test {};

// The received data of one side's plug-in sub-channels, waited for.
bool delivered(const qor_e2e::session_handle& to, int sub_channel, const std::string& payload) {
  const std::string wanted = std::to_string(sub_channel) + " " + payload;
  return to->plugins()
      .received()
      .wait_for([&](const std::string& got) { return got == wanted; })
      .has_value();
}

TEST_F(e2e_meeting, the_desk_gets_a_code_the_client_joins_and_the_channel_carries_data_both_ways) {
  world w;
  meeting m = qor_e2e::meet(w);
  ASSERT_EQ(m.problem, "");

  // The code and identity the desk was told are the relay's, and both trees
  // hold the same session afterwards.
  const auto created = w.relay().wait_for(
      [](const relay_test::standin_process::event& e) { return e.name == "session_created"; });
  ASSERT_TRUE(created);
  const auto code = m.desk->wait_call("cb_code_received");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->args.at(0), created->field("code"));
  EXPECT_EQ(code->args.at(1), created->field("sid"));
  EXPECT_EQ(m.desk->config()->get("session_params.sid_string"), created->field("sid"));
  EXPECT_EQ(m.client->config()->get("session_params.sid_string"), created->field("sid"));
  EXPECT_FALSE(m.desk->config()->get("session_params.key_string").empty());
  EXPECT_EQ(m.client->config()->get("session_params.key_string"),
            m.desk->config()->get("session_params.key_string"));

  // The peer link: each side's channel got its session channel and then
  // met the peer; the tree publishes the channel's statuses (on the status
  // pool, in their order, just after each was recorded here).
  for (const qor_e2e::session_handle& side : {m.desk, m.client}) {
    const std::vector<std::string> statuses = side->statuses().all();
    const auto fresh = std::find(statuses.begin(), statuses.end(), "connected");
    const auto peer = std::find(statuses.begin(), statuses.end(), "session_connect");
    EXPECT_TRUE(fresh < peer) << side->name();
    EXPECT_TRUE(qor_test::wait_until(
        [&] { return side->config()->get("connection.channel_status") == statuses.back(); },
        qor_e2e::generous))
        << side->name() << " " << side->config()->get("connection.channel_status");
  }

  // Each end's first command to its peer is its version.
  for (const qor_e2e::session_handle& side : {m.desk, m.client}) {
    const auto first = side->commands().wait_for([](const std::string&) { return true; });
    ASSERT_TRUE(first) << side->name() << " heard no command";
    EXPECT_EQ(*first, std::string("version ") + qor_tesna::tesna_version()) << side->name();
  }

  // Small and large payloads (the large one goes in pieces), each way, on
  // plug-in sub-channels.
  struct send_case {
    bool from_desk;
    int sub_channel;
    std::string payload;
  };
  const std::vector<send_case> cases = {
      {true, 7, "from the desk"},
      {false, 9, "from the client"},
      {true, 12, std::string(5000, 'd')},
      {false, 3, std::string(70000, 'c')},
  };
  for (const send_case& c : cases) {
    const qor_e2e::session_handle& from = c.from_desk ? m.desk : m.client;
    const qor_e2e::session_handle& to = c.from_desk ? m.client : m.desk;
    from->channel()->send(c.sub_channel, vopa::netbuf::from_string(c.payload));
    EXPECT_TRUE(delivered(to, c.sub_channel, c.payload))
        << (c.from_desk ? "desk" : "client") << " -> sub-channel " << c.sub_channel << ", "
        << c.payload.size() << " bytes";
  }

  // Each side's user interface heard of the relay, the code (desk) and the
  // end of its connection step, and of no error; and, once each, of the
  // peer's version and of the peer's connection (either may come before the
  // step's end: they run on the status executor).
  ASSERT_TRUE(m.desk->wait_call("cb_running"));
  ASSERT_TRUE(m.client->wait_call("cb_running"));
  for (const char* once : {"cb_session_continue", "cb_session_connect"}) {
    ASSERT_TRUE(m.desk->wait_call(once));
    ASSERT_TRUE(m.client->wait_call(once));
  }
  const auto without_peer = [](std::vector<std::string> names) {
    for (const char* once : {"cb_session_continue", "cb_session_connect"}) {
      EXPECT_EQ(std::count(names.begin(), names.end(), once), 1) << once;
      names.erase(std::remove(names.begin(), names.end(), once), names.end());
    }
    return names;
  };
  EXPECT_EQ(without_peer(m.desk->call_names()),
            (std::vector<std::string>{"cb_server_connected", "cb_code_received", "cb_query_plugins",
                                      "cb_running"}));
  EXPECT_EQ(without_peer(m.client->call_names()),
            (std::vector<std::string>{"cb_server_connected", "cb_query_plugins", "cb_running"}));

  EXPECT_TRUE(m.finish_both());
}

// The order of a fresh desk's calls: the recording confirmation, the
// hardware filters and the login, the code, then the customization, the
// graceful-exit check, the language, the plug-in catalogue and the session
// info. A fresh client resolves the code and announces itself first. The
// instant copy reports its configuration once per process, right after the
// first login: whichever test logs in first sends it.
TEST_F(e2e_meeting, the_relay_sees_the_desk_and_client_calls_in_their_order) {
  world w;
  meeting m = qor_e2e::meet(w);
  ASSERT_EQ(m.problem, "");
  ASSERT_TRUE(m.desk->wait_call("cb_running"));
  ASSERT_TRUE(m.client->wait_call("cb_running"));

  const int desk = w.connection_of("56", "desk");
  const int client = w.connection_of("57", "client");
  ASSERT_GT(desk, 0);
  ASSERT_GT(client, 0);
  EXPECT_NE(desk, client);
  // The last call of each step is synchronous: every earlier one was
  // answered (and told) before it.
  ASSERT_GT(w.connection_of("49", "desk"), 0);
  ASSERT_GT(w.connection_of("49", "client"), 0);

  std::vector<std::string> desk_calls = w.calls_of(desk);
  const auto configuration = std::find(desk_calls.begin(), desk_calls.end(), "25");
  if (configuration != desk_calls.end()) {
    ASSERT_NE(configuration, desk_calls.begin());
    EXPECT_EQ(*(configuration - 1), "33") << "the configuration report follows the login";
    desk_calls.erase(configuration);
  }
  // The report of the peer's version goes out when the peer's "version"
  // arrives on the channel, which may be before or after the calls are read;
  // it can only come last.
  std::vector<std::string> client_calls = w.calls_of(client);
  for (std::vector<std::string>* calls : {&desk_calls, &client_calls}) {
    if (!calls->empty() && calls->back() == "16") calls->pop_back();
  }
  EXPECT_EQ(desk_calls,
            (std::vector<std::string>{"60", "43", "33", "56", "38", "23", "18", "29", "49"}));
  EXPECT_EQ(client_calls, (std::vector<std::string>{"51", "57", "23", "18", "29", "49"}));

  EXPECT_TRUE(m.finish_both());
}

// The base64 lines of the private key block of a PEM text.
std::vector<std::string> private_key_lines(const std::string& pem) {
  std::vector<std::string> lines;
  bool inside = false;
  std::size_t at = 0;
  while (at < pem.size()) {
    std::size_t end = pem.find('\n', at);
    if (end == std::string::npos) end = pem.size();
    std::string line = pem.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----BEGIN", 0) == 0) inside = line.find("PRIVATE KEY") != std::string::npos;
    else if (line.rfind("-----END", 0) == 0) inside = false;
    // A short last line could turn up in any text by chance.
    else if (inside && line.size() >= 16) lines.push_back(line);
  }
  return lines;
}

// Every form in which a secret could reach a log line: as it is and as the
// log writer escapes it.
std::vector<std::string> forms_of(const std::string& secret) {
  std::string escaped = secret;
  vopa::escape_log_line(escaped);
  if (escaped == secret) return {secret};
  return {secret, escaped};
}

TEST_F(e2e_meeting, the_trace_holds_no_password_session_key_or_desk_key) {
  qor_e2e::trace_file trace;
  const std::string password = "e2e-Secret-Pa55word";
  std::map<std::string, std::string> secrets{{"password", password}};
  std::string sid;
  {
    world w;
    meeting m = qor_e2e::meet(w, "operator", password);
    ASSERT_EQ(m.problem, "");
    m.desk->channel()->send(5, vopa::netbuf::from_string("traced payload"));
    EXPECT_TRUE(delivered(m.client, 5, "traced payload"));
    ASSERT_TRUE(m.desk->wait_call("cb_running"));
    ASSERT_TRUE(m.client->wait_call("cb_running"));

    sid = m.desk->config()->get("session_params.sid_string");
    // The desk's TLS key, from the file its tree names.
    const std::vector<std::string> key_lines = private_key_lines(qor_tesna::read_session_tls_file(
        qor_tesna::session_tls_files(m.desk->config()).desk));
    ASSERT_FALSE(key_lines.empty());
    for (std::size_t i = 0; i < key_lines.size(); ++i)
      secrets["desk TLS key line " + std::to_string(i + 1)] = key_lines[i];
    secrets["session key"] = m.desk->config()->get("session_params.key_string");
    secrets["desk private key"] = m.desk->config()->get("session_params.desk_private_key");
    // The reliable channel's restart secrets of both ends.
    for (const auto& [side, s] : {std::pair{"desk", m.desk}, std::pair{"client", m.client}}) {
      std::map<std::string, std::string> channel_secrets;
      s->channel()->secret_get(channel_secrets);
      for (const auto& [name, value] : channel_secrets)
        if (!value.empty()) secrets[std::string(side) + " channel " + name] = value;
    }
    EXPECT_TRUE(m.finish_both());
  }
  for (const auto& [name, value] : secrets) ASSERT_FALSE(value.empty()) << name;

  const std::string text = trace.read();
  // The run was logged to the file (the session id may be logged).
  ASSERT_NE(text.find(sid), std::string::npos) << "the run's log lines are not in trace.out";
  for (const auto& [name, value] : secrets)
    for (const std::string& form : forms_of(value))
      EXPECT_EQ(text.find(form), std::string::npos) << "trace.out holds the " << name;
}

}  // namespace
