// The relay server's requests to a session, sent by a scripted relay over a
// real line RPC pair: the command table, the features command, the message
// command's steps, and the named messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control_rpc/scripted_relay.h"
#include "json/typed_value.h"
#include "os/network_interfaces.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "relay/memory_transport.h"
#include "session/server_command_payload.h"
#include "session/logging_plugins.h"
#include "session_test_support.h"
#include "support/wait_until.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace {

using qor_tesna::session;
using string_map = std::map<std::string, std::string>;
using lines = std::vector<std::string>;

// The label in front of a relay text in the chat. Rows that use it add the closing "</font>"
// themselves. The tv_label row has neither, because that key takes the place of the label and of
// its closing tag.
const std::string relay_label = "<font color=e0137c><b>Qor Trevalo:</b></font><font color=000000> ";
// The countdown text for 30 seconds when no translation rule is set. The row whose number is
// "3<b>" spells the text out again, since its seconds differ.
const std::string countdown = "[output=gui]You will be disconnected in <_arg _T=\"sec\">30</_arg>s.";
const std::string closed = "The connection was closed by the Proxy.";

// What the plug-ins were asked: chat lines as "tag|send|text", any other
// callback as "name|payload".
struct plugin_calls {
  std::mutex mutex;
  lines made;
  // Hands out a copy made under the lock, so a test can compare it while the session may still be
  // adding entries.
  lines taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return made;
  }
};

class recording_plugins : public qor_tesna::logging_plugins {
 public:
  explicit recording_plugins(std::shared_ptr<plugin_calls> calls) : m_calls(std::move(calls)) {}
  // A chat.append payload is a packed map. It is popped from a copy because pop consumes its input
  // and data is const. A key missing from the map reads as an empty string, so the entry keeps its
  // three fields, as in "trevalo|false|hi". The payload of any other callback is kept as raw
  // bytes.
  int invoke_callback(const char* name, const vopa::netbuf& data) const override {
    std::string entry = std::string(name) + "|" + data.to_string();
    if (std::string(name) == "chat.append") {
      string_map line;
      vopa::netbuf copy = data;
      vopa::vopa_packet<string_map>::pop(copy, line);
      entry = line["tag"] + "|" + line["send"] + "|" + line["text"];
    }
    std::lock_guard<std::mutex> lock(m_calls->mutex);
    m_calls->made.push_back(entry);
    return 0;
  }

 private:
  // Shared with the test, because the session owns the plug-ins object and the test still has to
  // read the calls made on it.
  std::shared_ptr<plugin_calls> m_calls;
};

// A user interface that keeps the message boxes and server requests it is
// shown.
class command_events : public qor_session_test::recording_events {
 public:
  void cb_message(const qor_tesna::message_box& box) override {
    keep(m_boxes, box.title + "|" + box.text + "|" + std::to_string(box.flags));
  }
  void cb_server_request(const vopa::netbuf& request) override { keep(m_requests, request.to_string()); }

  lines boxes() { return copy(m_boxes); }
  lines requests() { return copy(m_requests); }
  // cb_server_request is a command's last step.
  bool wait_requests(std::size_t n) {
    // Gives up with false after 20 seconds. The count n runs from the creation of the interface,
    // not from the last wait: a test that sends a second command has to wait for 2, not for 1
    // again.
    std::unique_lock<std::mutex> lock(m_mutex_ui);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_requests.size() >= n; });
  }

 private:
  // Releases the lock before notifying, so a woken waiter does not run straight into it. A new box
  // wakes the waiter too, but the predicate looks only at m_requests and goes back to sleep.
  void keep(lines& into, std::string text) {
    {
      std::lock_guard<std::mutex> lock(m_mutex_ui);
      into.push_back(std::move(text));
    }
    m_changed.notify_all();
  }
  // The returned copy is complete before the lock is released, so the caller never shares a list
  // with keep().
  lines copy(const lines& from) {
    std::lock_guard<std::mutex> lock(m_mutex_ui);
    return from;
  }

  std::mutex m_mutex_ui;
  std::condition_variable m_changed;
  lines m_boxes;
  lines m_requests;
};

// A session whose user interface is a command_events.
class command_ui : public qor_session_test::recording_controller {
 public:
  explicit command_ui(std::unique_ptr<qor_tesna::plugins_i> plugins)
      : recording_controller(std::make_unique<command_events>(), std::move(plugins)) {}

  // Enters the session as desk or client without its connection step.
  void enter(session_type type) {
    // Stands in for requestcode() and connect(). Both members are needed: the type selects what a
    // command does on each side, and callbacks reach the interface only once it is attached.
    m_session_type = type;
    m_callback_attached = true;
  }

  lines boxes() { return shown().boxes(); }
  lines requests() { return shown().requests(); }
  bool wait_requests(std::size_t n) { return shown().wait_requests(n); }

 private:
  // The cast holds because the constructor above always gives the base class a command_events.
  command_events& shown() { return static_cast<command_events&>(recorder()); }
};

struct ui_with_plugins {
  std::shared_ptr<plugin_calls> plugins = std::make_shared<plugin_calls>();
  vopa::object<command_ui> ui;
};

// Builds the session in the order it depends on: the runtime first, then the plug-ins that write
// into made.plugins, then the configuration, and the session type last. The caller keeps both the
// session and the list of calls.
ui_with_plugins make_ui(session::session_type type) {
  qor_session_test::started();
  ui_with_plugins made;
  made.ui = vopa::object<command_ui>(new command_ui(std::make_unique<recording_plugins>(made.plugins)));
  made.ui->init(qor_session_test::fresh_config(), {});
  made.ui->enter(type);
  return made;
}

// The relay's end of the session's control RPC: sends server commands and
// answers the session's own calls (41 at once, the rest never).
class scripted_server {
 public:
  explicit scripted_server(vopa::object<command_ui> ui)
      : m_ui(std::move(ui)), session_side(vopa::object<vopa::rpcWrapperSink>(m_ui)) {
    // The two transports are joined before either packet layer starts, so neither side starts on
    // an unconnected transport.
    vopa_test::memory_transport::connect(*session_side.lower, *relay_side.lower);
    session_side.packets->start(session_side.lower);
    relay_side.packets->start(relay_side.lower);
    // The answer to call 41 is scripted before the session gets its RPC, so it is in place for the
    // first call the session can make.
    relay->script(41, qor_test::reply_bytes().push<long>(2).str());
    m_ui->set_rpc(vopa::object<qor::control_rpc>(new qor::control_rpc(session_side.rpc)));
  }
  // Takes the RPC away from the session before anything else, so it starts no new calls on a pair
  // that is being taken down. The calls left unanswered are then released, both ends disconnect,
  // and the destructor waits until the relay side has seen the break.
  ~scripted_server() {
    m_ui->set_rpc({});
    relay->release_held();
    session_side.packets->disconnect();
    relay_side.packets->disconnect();
    relay->wait_broken();
  }

  // Does not wait for the command to be handled. A test has to follow it with wait_requests() or
  // calls() before it checks an effect.
  void send(const std::string& payload) { relay_side.rpc->async_call(vopa::netbuf::from_string(payload)); }

  // The distinct numbers of the session's calls once there are n, in
  // ascending order (the relay takes them on several threads). A row that
  // ends the session may make its close call twice: the end detaches the
  // user interface, which stops once more.
  std::vector<long> calls(std::size_t n) {
    // The list is rebuilt on each poll, since the condition may run many times. For example, 41,
    // 22, 41 is sorted to 22, 41, 41 and reduced to 22, 41, which satisfies n = 2. With n = 0 the
    // first poll succeeds and returns whatever has been seen by then. On a timeout the expectation
    // fails and the incomplete list is still returned, so the caller's comparison shows what is
    // missing.
    std::vector<long> numbers;
    EXPECT_TRUE(qor_test::wait_until([&] {
      numbers.clear();
      for (const std::string& request : relay->seen()) {
        // Popping consumes the bytes, so it works on a copy of the request. The -1 is there so
        // that number never starts out as a plausible call number.
        std::string copy = request;
        long number = -1;
        vopa::vopa_packet<long>::pop(copy, number);
        numbers.push_back(number);
      }
      std::sort(numbers.begin(), numbers.end());
      numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
      return numbers.size() >= n;
    }, std::chrono::seconds(20)));
    return numbers;
  }

 private:
  // Must stay declared before session_side: members are initialised in declaration order, and
  // session_side is built from m_ui.
  vopa::object<command_ui> m_ui;

 public:
  // Must stay declared before relay_side, which takes it as its sink.
  vopa::object<qor_test::scripted_relay_sink> relay{new qor_test::scripted_relay_sink};
  qor_test::rpc_side session_side;
  qor_test::rpc_side relay_side{relay};
};

// The same map gives the same bytes. The client_dialog row on the desk relies on this, as it
// expects the option to hold the command's whole payload unchanged.
std::string packed(const string_map& map) {
  std::string bytes;
  vopa::vopa_packet<string_map>::push(bytes, map);
  return bytes;
}

// The text of a configuration value: a string as it is, a number in
// decimal, absent as "-".
std::string shown(qor_tesna::configuration_i& config, const std::string& key) {
  qorjson::element value;
  if (!config.get_element(key, value)) return "-";
  long long number = 0;
  // The number is tried before the string, so a flag stored as the number 1 reads as "1". A value
  // that is neither becomes "?", which matches no row and so shows up as a failure.
  if (qorjson::simplify(&value, number)) return std::to_string(number);
  std::string text;
  if (qorjson::simplify(&value, text)) return text;
  return "?";
}

// The test looks at all of these for every row, so a command that sets an option its row does not
// list fails. A new option that a command can set belongs here as well.
const std::vector<std::string> option_keys = {
    "options.open_at_end",    "options.send_chat_transcript", "options.send_chat_live",
    "options.send_rec_data",  "options.eos_dialog",           "options.eos_dialog_client",
};

// One command and everything it may change. The defaults describe a command without effect, so a
// row with only a name, a side and a payload says that the command is ignored. Rows use designated
// initialisers, which must follow the order of the fields here.
struct command_case {
  const char* name = "";
  session::session_type side = session::SESSION_CLIENT;
  std::string payload{};
  // The options set, by key; the others stay absent.
  string_map options{};
  lines chat{};
  lines boxes{};
  // The session's control calls the command makes.
  std::vector<long> calls{};
  bool reconnect = true;
  // A payload queued on the channel is still there afterwards.
  bool queue_kept = true;
  // A log line that must be there.
  std::string logged{};
};

// The part up to the slash after the host is 20 characters, so the whole is 20 + 2028 = 2048, the
// longest address accepted. The row that appends one more "p" makes it 2049 and expects a refusal.
const std::string long_url = "https://example.com/" + std::string(2048 - 20, 'p');

// The strings used here must stay defined above the table, since objects in one file are
// initialised from top to bottom. The padded word is 16 + 60 = 76 bytes. Its first 64 are the word
// and 48 spaces, which is not the word itself. Ending by "disconnect" with "0" shows the fixed
// closing text in place of "bye" and keeps the queued payload, while close_connection drops it.
const std::vector<command_case> command_cases = {
    {.name = "close_connection on the desk", .side = session::SESSION_DESK, .payload = "close_connection",
     .calls = {22, 41}, .reconnect = false, .queue_kept = false, .logged = "handle_rpc: stopping session"},
    {.name = "close_connection on the client", .side = session::SESSION_CLIENT, .payload = "close_connection",
     .calls = {41}, .reconnect = false, .queue_kept = false,
     .logged = "rptSafeChannel: stop(), stopping=0 clean=1"},
    {.name = "close_connection and a line feed is no command", .side = session::SESSION_DESK,
     .payload = "close_connection\n"},
    {.name = "a word padded past 64 bytes is no command", .side = session::SESSION_DESK,
     .payload = "close_connection" + std::string(60, ' ')},
    {.name = "dont_reconnect", .side = session::SESSION_CLIENT, .payload = "dont_reconnect", .reconnect = false},
    {.name = "send_network_interfaces", .side = session::SESSION_CLIENT, .payload = "send_network_interfaces",
     .calls = {42}},
    {.name = "pause_connection", .side = session::SESSION_DESK, .payload = "pause_connection",
     .reconnect = false, .logged = "rptSafeChannel: stop(), stopping=0 clean=0"},
    {.name = "open_at_end https", .side = session::SESSION_CLIENT,
     .payload = "open_at_end https://example.com/done?x=1",
     .options = {{"options.open_at_end", "https://example.com/done?x=1"}}},
    {.name = "open_at_end in capitals", .side = session::SESSION_CLIENT, .payload = "open_at_end HTTP://Example.com",
     .options = {{"options.open_at_end", "HTTP://Example.com"}}},
    {.name = "open_at_end of 2 KiB", .side = session::SESSION_CLIENT, .payload = "open_at_end " + long_url,
     .options = {{"options.open_at_end", long_url}}},
    {.name = "open_at_end over 2 KiB", .side = session::SESSION_CLIENT, .payload = "open_at_end " + long_url + "p",
     .logged = "handle_rpc: open_at_end: not an http or https address"},
    {.name = "open_at_end file", .side = session::SESSION_CLIENT, .payload = "open_at_end file:///etc/passwd",
     .logged = "handle_rpc: open_at_end: not an http or https address"},
    {.name = "open_at_end without a host", .side = session::SESSION_CLIENT,
     .payload = "open_at_end http:///etc/passwd"},
    {.name = "open_at_end with a line feed", .side = session::SESSION_CLIENT,
     .payload = "open_at_end http://a.example/\nx"},
    {.name = "open_at_end javascript", .side = session::SESSION_CLIENT,
     .payload = "open_at_end javascript:alert(1)//http://x"},
    {.name = "send_chat_transcript", .side = session::SESSION_DESK, .payload = "send_chat_transcript",
     .options = {{"options.send_chat_transcript", "1"}}},
    {.name = "send_chat_live", .side = session::SESSION_DESK, .payload = "send_chat_live",
     .options = {{"options.send_chat_live", "1"}}},
    {.name = "send_rec_data", .side = session::SESSION_CLIENT, .payload = "send_rec_data",
     .options = {{"options.send_rec_data", "1"}}},
    {.name = "not a packet", .side = session::SESSION_CLIENT, .payload = "hello"},
    {.name = "a message alone shows nothing", .side = session::SESSION_CLIENT, .payload = packed({{"message", "hi"}})},
    {.name = "a message to the chat, escaped", .side = session::SESSION_CLIENT,
     .payload = packed({{"message", "<img src=x onerror=y>&"}, {"chat", ""}}),
     .chat = {"trevalo|false|" + relay_label + "&lt;img src=x onerror=y&gt;&amp;</font>"}},
    {.name = "a message in a box, escaped", .side = session::SESSION_DESK,
     .payload = packed({{"message", "<b>\"it's\"</b>"}, {"msgbox", ""}}),
     .boxes = {"Message from the Trevalo|&lt;b&gt;&quot;it&#39;s&quot;&lt;/b&gt;|1025"}},
    {.name = "tv_label keeps its markup", .side = session::SESSION_CLIENT,
     .payload = packed({{"message", "<b>x</b>"}, {"tv_label", "<i>Ops:</i> "}, {"chat", ""}}),
     .chat = {"trevalo|false|<i>Ops:</i> &lt;b&gt;x&lt;/b&gt;"}},
    {.name = "a countdown", .side = session::SESSION_CLIENT, .payload = packed({{"disconnect", "30"}}),
     .chat = {"trevalo|false|" + relay_label + countdown + "</font>"},
     .boxes = {"Message from the Trevalo|" + countdown + "|1025"}},
    {.name = "a countdown's number is escaped", .side = session::SESSION_CLIENT,
     .payload = packed({{"disconnect", "3<b>"}}),
     .chat = {"trevalo|false|" + relay_label +
              "[output=gui]You will be disconnected in <_arg _T=\"sec\">3&lt;b&gt;</_arg>s.</font>"},
     .boxes = {"Message from the Trevalo|[output=gui]You will be disconnected in <_arg _T=\"sec\">3&lt;b&gt;</_arg>s.|1025"}},
    {.name = "disconnect now", .side = session::SESSION_DESK,
     .payload = packed({{"disconnect", "0"}, {"message", "bye"}}),
     .chat = {"trevalo|false|" + relay_label + closed + "</font>"},
     .boxes = {"Message from the Trevalo|" + closed + "|1025"}, .calls = {22, 41}, .reconnect = false},
    {.name = "dialog", .side = session::SESSION_CLIENT,
     .payload = packed({{"dialog", "<dialog/>"}, {"message", "m"}, {"chat", ""}}),
     .options = {{"options.eos_dialog", "<dialog/>"}}},
    {.name = "client_dialog on the desk", .side = session::SESSION_DESK,
     .payload = packed({{"client_dialog", "c"}, {"desk_dialog", "d"}, {"message", "m"}, {"chat", ""}}),
     .options = {{"options.eos_dialog_client",
                  packed({{"client_dialog", "c"}, {"desk_dialog", "d"}, {"message", "m"}, {"chat", ""}})}}},
    {.name = "client_dialog on the client", .side = session::SESSION_CLIENT,
     .payload = packed({{"client_dialog", "c"}})},
    {.name = "desk_dialog alone on the desk", .side = session::SESSION_DESK, .payload = packed({{"desk_dialog", "d"}})},
};

// Runs each row on a fresh session, so no option, box or log line carries over to the next. The
// log capture is set up before the session so that it covers the whole life of the row.
TEST(server_commands, each_command_does_what_its_row_says) {
  for (const command_case& row : command_cases) {
    SCOPED_TRACE(row.name);
    log_capture log;
    ui_with_plugins made = make_ui(row.side);
    command_ui& ui = *made.ui;
    // The channel has the session as its sink and the session gets the channel below, so the two
    // hold each other until the end of the row.
    vopa::object<vopa::rptSafeChannel> ch(
        new vopa::rptSafeChannel(row.side == session::SESSION_CLIENT, -2,
                                 vopa::object<vopa::rptSafeChannelSink>(made.ui)));
    ui.set_channel(ch);
    // The channel is given no transport here, so this payload stays queued unless the command
    // drops it. The counter check further down reads it as 1 or 0.
    ch->send(0, vopa::netbuf::from_string("queued"));
    {
      // The scope ends the scripted relay before the remaining checks. The calls have to be
      // compared inside it, while the relay still exists.
      scripted_server server(made.ui);
      server.send(row.payload);
      // cb_server_request comes last in a command, so once it has arrived the options, chat lines
      // and boxes of the row are final.
      ASSERT_TRUE(ui.wait_requests(1));
      EXPECT_EQ(ui.requests(), lines{row.payload});
      EXPECT_EQ(server.calls(row.calls.size()), row.calls);
    }
    for (const std::string& key : option_keys) {
      const auto expected = row.options.find(key);
      // An option the row does not name must be absent, which shown() reports as "-".
      EXPECT_EQ(shown(*ui.config(), key), expected == row.options.end() ? "-" : expected->second) << key;
    }
    EXPECT_EQ(made.plugins->taken(), row.chat);
    EXPECT_EQ(ui.boxes(), row.boxes);
    EXPECT_EQ(ui.reconnect_flag(), row.reconnect);
    EXPECT_EQ(ch->current_counters().queued_payloads, row.queue_kept ? 1u : 0u);
    if (!row.logged.empty()) {
      EXPECT_FALSE(log.matching(row.logged).empty()) << row.logged;
    }
    // A command is logged exactly once, whether it was recognised or not.
    EXPECT_EQ(log.matching("handle_rpc: got: ").size(), 1u);
    // Breaks the cycle between session and channel before the channel is stopped. Without this
    // neither would be freed.
    ui.set_channel({});
    ch->stop(0, true);
  }
}

TEST(server_commands, the_interfaces_go_to_the_relay_without_loopback) {
  ui_with_plugins made = make_ui(session::SESSION_CLIENT);
  scripted_server server(made.ui);
  server.send("send_network_interfaces");
  ASSERT_EQ(server.calls(1), std::vector<long>{42});
  std::string request = server.relay->seen().at(0);
  long number = 0;
  std::vector<std::string> addresses;
  // Values come off a packet in the reverse of the order they were pushed, so the call number is
  // popped before the addresses.
  vopa::vopa_packet<long>::pop(request, number);
  vopa::vopa_packet<std::vector<std::string>>::pop(request, addresses);
  EXPECT_EQ(addresses, vopa::get_nifs(true));
  // The comparison above uses the same function as the session does, so this loop checks
  // independently of it that loopback is left out. rfind with position 0 returns 0 only when the
  // address starts with "127.".
  for (const std::string& address : addresses) EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

std::string features_command(const qor_tesna::feature_table& table) {
  // The length 9 takes in the terminating zero byte after the eight letters. The packed table
  // follows directly behind it.
  std::string bytes("features", 9);
  vopa::vopa_packet<qor_tesna::feature_table>::push(bytes, table);
  return bytes;
}

TEST(server_commands, features_reach_the_table_and_the_tree_alike_without_path_syntax) {
  log_capture log;
  ui_with_plugins made = make_ui(session::SESSION_DESK);
  command_ui& ui = *made.ui;
  scripted_server server(made.ui);
  // Two tables and one setting are good. The plug-in name "a[9999]" and the keys "b.c" and "[0]"
  // contain path syntax and must be dropped, which gives the three skip lines expected below. The
  // rest of the "chat" table survives.
  server.send(features_command({{"desktop", {{"quality", "high"}}}, {"a[9999]", {{"x", "1"}}},
                                {"chat", {{"b.c", "2"}, {"ok", "3"}, {"[0]", "4"}}}}));
  ASSERT_TRUE(ui.wait_requests(1));
  EXPECT_EQ(ui.features("desktop"), (string_map{{"quality", "high"}}));
  EXPECT_EQ(ui.features("chat"), (string_map{{"ok", "3"}}));
  EXPECT_EQ(ui.features("a[9999]"), string_map{});
  qor_tesna::configuration_i& config = *ui.config();
  EXPECT_EQ(config.get_size("features"), 2u);
  EXPECT_EQ(config.get_map("features.desktop"), (string_map{{"quality", "high"}}));
  EXPECT_EQ(config.get_map("features.chat"), (string_map{{"ok", "3"}}));
  // These two paths would exist if "a[9999]" or "b.c" had been taken as a path into the tree
  // instead of as a name.
  EXPECT_EQ(config.get_size("features.a"), 0u);
  EXPECT_EQ(config.get_size("features.chat.b"), 0u);
  EXPECT_EQ(log.matching("handle_rpc: features: skipping key ").size(), 3u);
  EXPECT_FALSE(log.matching("handle_rpc: features: skipping key a[9999]").empty());

  // The next features command replaces both as a whole; one that does not
  // parse leaves both empty.
  server.send(features_command({{"sysinfo", {{"k", "v"}}}}));
  ASSERT_TRUE(ui.wait_requests(2));
  EXPECT_EQ(ui.features("desktop"), string_map{});
  EXPECT_EQ(config.get_size("features"), 1u);
  EXPECT_EQ(config.get_map("features.sysinfo"), (string_map{{"k", "v"}}));
  // The single byte after the head is no packed table, so reading it fails and the earlier
  // "sysinfo" entry has to go as well.
  server.send(std::string("features", 9) + "\x05");
  ASSERT_TRUE(ui.wait_requests(3));
  EXPECT_EQ(ui.features("sysinfo"), string_map{});
  EXPECT_EQ(config.get_size("features"), 0u);
}

TEST(server_commands, handled_in_arrival_order) {
  ui_with_plugins made = make_ui(session::SESSION_CLIENT);
  command_ui& ui = *made.ui;
  scripted_server server(made.ui);
  lines sent;
  // The commands are sent without waiting in between, so the order seen at the other end is the
  // session's own and not forced by the test.
  for (int i = 0; i < 20; ++i) {
    sent.push_back(packed({{"message", std::to_string(i)}, {"chat", ""}}));
    server.send(sent.back());
  }
  ASSERT_TRUE(ui.wait_requests(sent.size()));
  EXPECT_EQ(ui.requests(), sent);
  lines chat = made.plugins->taken();
  // Stops the test on a wrong count, because the loop below indexes the chat lines.
  ASSERT_EQ(chat.size(), sent.size());
  for (std::size_t i = 0; i < chat.size(); ++i)
    EXPECT_EQ(chat[i], "trevalo|false|" + relay_label + std::to_string(i) + "</font>");
}

TEST(server_commands, the_countdown_is_translated_before_the_seconds_go_in) {
  qor_session_test::test_translator& translator = qor_session_test::started();
  // Only texts of the "session" area are changed. The translated countdown has no "s." of its own,
  // yet the box ends in "s.", which shows that this part is added outside the translated text.
  translator.rule = [](const std::string& area, const std::string& source) {
    if (area != "session") return source;
    if (source.find("You will be disconnected in") != std::string::npos) return std::string("Trennung in %1% ");
    if (source == "The connection was closed by the Proxy.") return std::string("Vom Proxy getrennt.");
    return source;
  };
  ui_with_plugins made = make_ui(session::SESSION_CLIENT);
  {
    scripted_server server(made.ui);
    // The seconds themselves contain "%1%". Filling them in once turns "Trennung in %1% " into
    // "Trennung in 7%1% ", and the inserted marker must stay as it is and not be filled again.
    server.send(packed({{"disconnect", "7%1%"}}));
    server.send(packed({{"disconnect", "0"}}));
    ASSERT_TRUE(made.ui->wait_requests(2));
  }
  // The translator is shared by the tests in this process, so the rule is removed again. That
  // happens after the scripted relay is gone, when no command is left that could still need it.
  translator.rule = nullptr;
  EXPECT_EQ(made.ui->boxes(), (lines{"Message from the Trevalo|Trennung in 7%1% s.|1025",
                                     "Message from the Trevalo|Vom Proxy getrennt.|1025"}));
}

// Named messages arrive on a real message endpoint over a transport the
// test plays the relay on.
class named_messages : public ::testing::Test {
 protected:
  // The endpoint is started on the transport before it becomes the transport's sink, so nothing
  // can be delivered to an endpoint that has not started.
  void SetUp() override {
    endpoint->start(lower);
    lower->set_sink(endpoint);
  }
  void TearDown() override { endpoint->stop(); }
  // Builds the message back to front: the endpoint pops the number first, then the name, and what
  // remains is the arguments.
  void deliver(const std::string& name, const std::string& arguments) {
    std::string bytes = arguments;
    vopa::vopa_packet<std::string>::push(bytes, name);
    vopa::vopa_packet<int>::push(bytes, 0);
    lower->deliver(bytes);
  }

  // Declared first because the endpoint below takes the session as its sink.
  ui_with_plugins made = make_ui(session::SESSION_CLIENT);
  vopa::object<vopa_test::memory_transport> lower{new vopa_test::memory_transport};
  vopa::object<vopa::rptMsg> endpoint{new vopa::rptMsg(vopa::object<vopa::rptMsgSink>(made.ui))};
};

TEST_F(named_messages, rec_goes_to_the_recording_clear_callback) {
  std::string arguments;
  vopa::vopa_packet<std::string>::push(arguments, std::string("part 1"));
  deliver("rec", arguments);
  // The callback gets the arguments still packed, exactly as they were sent, and not the string
  // inside them.
  EXPECT_EQ(made.plugins->taken(), lines{"rec.clear|" + arguments});
}

TEST_F(named_messages, any_other_name_is_logged_with_its_strings_in_pop_order) {
  log_capture log;
  std::string arguments;
  vopa::vopa_packet<std::string>::push(arguments, std::string("first"));
  vopa::vopa_packet<std::string>::push(arguments, std::string("second"));
  deliver("chat_live", arguments);
  // A message without arguments and one whose argument bytes cannot be read as strings are both
  // still logged by name. Neither may throw out of the delivery, and none of the three reaches a
  // plug-in.
  deliver("nothing", "");
  deliver("broken", "\x07");
  EXPECT_EQ(log.matching("session_message: Post message function [chat_live]: [second] [first]").size(), 1u);
  EXPECT_EQ(log.matching("session_message: Post message function [nothing]:").size(), 1u);
  EXPECT_EQ(log.matching("session_message: Post message function [broken]:").size(), 1u);
  EXPECT_EQ(made.plugins->taken(), lines{});
}

}  // namespace
