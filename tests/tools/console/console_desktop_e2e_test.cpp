// The desktop plug-in end to end: a desk and a client console, each a
// process, meet through the relay stand-in as a process, which serves the
// build's desktop package. The desk views the client's private Xvfb with the
// client's consent and control: the desk's snapshot is the client's screen
// pixel for pixel, its key and click reach the input recorder on that
// screen, a dropped client connection does not end the view for good, and
// stop ends both sides with nothing left behind. Bad input that the
// stand-in puts on the session's channel towards either side crashes
// neither: the session goes on or ends cleanly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop_session_fixture.h"

namespace {

using console_test::console_line;
using console_test::console_process;
using console_test::generous;
using namespace std::chrono_literals;

// The counters of the host and the desktop plug-in that count the objects
// of sessions; each is 0 once the session has gone. ("desktop_actions_count"
// counts the plug-in's one process-wide handler, there while it is loaded;
// "plugin_prepare_count" only grows.)
const char* const session_counters[] = {
    "session_program_ifc_count", "socket_trans_ifc_count",   "desktop_socket_count",
    "desktop_socket_options_count", "desktop_session_count", "desktop_jorm_trans_count",
    "desktop_jorm_sink_count"};

class console_desktop : public console_test::desktop_session {
 protected:
  // Waits for the recorder's line of that type that holds all the texts.
  bool recorder_saw(const std::string& type, const std::vector<std::string>& texts) {
    for (;;) {
      const std::optional<std::string> line = recorder.next_line(generous);
      if (!line) return false;
      if (line->find("\"type\":\"" + type + "\"") == std::string::npos) continue;
      bool all = true;
      for (const std::string& text : texts) all = all && line->find(text) != std::string::npos;
      if (all) return true;
    }
  }
  // The key's press and release, sent again until they arrive (after a
  // reconnection the first ones may be lost with the old channel).
  bool key_reaches_recorder(const std::string& key, unsigned keysym, std::chrono::milliseconds limit) {
    const std::string sym = "\"keysym\":" + std::to_string(keysym) + ",";
    return qor_test::wait_until(
        [&] {
          const std::optional<console_line> sent = reply(*desk, "key " + key, "key_sent");
          if (!sent || !sent->json.c_get("key_sent")) {
            std::this_thread::sleep_for(200ms);
            return false;
          }
          for (std::optional<std::string> line; (line = recorder.next_line(1s));)
            if (line->find("\"type\":\"key_release\"") != std::string::npos && line->find(sym) != std::string::npos)
              return true;
          return false;
        },
        limit);
  }
};

TEST_F(console_desktop, the_desk_sees_and_controls_the_clients_screen_and_stop_leaves_nothing_behind) {
  paint(1);
  ASSERT_TRUE(meet());
  std::string view;
  ASSERT_TRUE(start_view(view));
  const pid_t client_pid = client->pid();
  std::vector<pid_t> proxies;
  ASSERT_TRUE(qor_test::wait_until([&] { return !(proxies = proxies_of(client_pid)).empty(); }, generous))
      << "no encoder proxy for the client " << client_pid;

  // A lossless profile: the desk's frame is the client's screen exactly.
  const std::string file = desk_home.temp_of("desk") + "/screen.png";
  EXPECT_EQ(wait_snapshot_matches(file), "") << desk->transcript();
  // A change of the whole screen reaches the desk too.
  paint(2);
  EXPECT_EQ(wait_snapshot_matches(file), "") << desk->transcript();

  // The desk's input, through the frame's input interface, reaches the
  // focused window on the client's screen.
  ASSERT_TRUE(desk->send("key a"));
  EXPECT_TRUE(recorder_saw("key_press", {"\"keysym\":97,"})) << recorder.seen_text();
  EXPECT_TRUE(recorder_saw("key_release", {"\"keysym\":97,"})) << recorder.seen_text();
  ASSERT_TRUE(desk->send("click 100 100"));
  EXPECT_TRUE(recorder_saw("button_press", {"\"button\":1,", "\"x\":100,", "\"y\":100,"})) << recorder.seen_text();

  // Both sides printed their runner's state and the desk its statistics.
  EXPECT_TRUE(client->wait_for([](const console_line& l) {
    return l.is_cb("desktop_state") && l.field("key") == "active_stream" &&
           (l.field("value") == "1" || l.field("value") == "true");
  })) << client->transcript();
  EXPECT_TRUE(desk->wait_for([&](const console_line& l) {
    return l.is_cb("view_statistics") && l.field("view") == view && l.json.c_get("statistics.fps");
  })) << desk->transcript() << desktop_log(*desk);

  // A client connection the relay drops: the session comes back and so
  // does control of the screen.
  ASSERT_TRUE(relay.command("drop " + code + " client"));
  EXPECT_TRUE(key_reaches_recorder("b", 0x62, generous)) << desk->transcript() << client->transcript();

  // Stop ends both sides in time, with no proxy, socket file or session
  // object left.
  ASSERT_TRUE(desk->send("stop"));
  for (console_process* side : {desk.get(), client.get()}) {
    EXPECT_TRUE(side->wait_exit(30s)) << side->transcript();
    EXPECT_TRUE(ends_with_exit_0(*side));
  }
  for (const pid_t proxy : proxies_of(client_pid)) proxies.push_back(proxy);
  for (const pid_t proxy : proxies) {
    EXPECT_TRUE(qor_test::wait_until([&] { return !running(proxy); }, 10s)) << "proxy " << proxy << " still runs";
    EXPECT_FALSE(exists(proxy_socket(proxy))) << proxy_socket(proxy);
  }
  EXPECT_FALSE(exists(proxy_socket(client_pid))) << proxy_socket(client_pid);
  for (console_process* side : {desk.get(), client.get()}) {
    const qorjson::element counters = last_counters(side->trace_path());
    ASSERT_TRUE(counters.c_get("desktop_session_count")) << "no desktop counters logged in " << side->trace_path();
    for (const char* name : session_counters) {
      const qorjson::element* value = counters.c_get(name);
      ASSERT_TRUE(value && value->c_number()) << name << " in " << counters.to_javascript();
      EXPECT_EQ(*value->c_number(), 0) << name << " in " << side->trace_path() << ": " << counters.to_javascript();
    }
  }
  const pid_t server = screen.pid();
  screen.stop();
  EXPECT_FALSE(running(server));
}

// Bad input on the session's channel towards one side while the view runs:
// random bytes as if from the peer, or a piece of the peer's cut short.
struct bad_input_row {
  const char* name;
  const char* side;
  const char* injection;
};

void PrintTo(const bad_input_row& row, std::ostream* out) { *out << row.name; }

class bad_input : public console_desktop, public testing::WithParamInterface<bad_input_row> {};

TEST_P(bad_input, crashes_neither_side_and_the_session_goes_on_or_ends_cleanly) {
  paint(3);
  ASSERT_TRUE(meet());
  std::string view;
  ASSERT_TRUE(start_view(view));
  ASSERT_TRUE(relay.command("inject " + code + " " + GetParam().side + " " + GetParam().injection));
  // The session goes on (the desk's input still reaches the client's screen)
  // or ends cleanly (both sides end with 0).
  const bool goes_on = key_reaches_recorder("c", 0x63, generous);
  RecordProperty("outcome", goes_on ? "went on" : "ended");
  // Both sides are told to stop: the break the injection made may still be
  // mending on one side, which then hears of the other's end only once its
  // own reconnect gets an answer.
  for (console_process* side : {desk.get(), client.get()}) side->send("stop");
  for (console_process* side : {desk.get(), client.get()}) {
    EXPECT_TRUE(side->wait_exit(30s)) << side->transcript();
    EXPECT_TRUE(ends_with_exit_0(*side)) << (goes_on ? "went on" : "ended");
    EXPECT_EQ(side->describe_end().find("signal"), std::string::npos) << side->describe_end();
  }
}

INSTANTIATE_TEST_SUITE_P(
    on_the_desktop_channel, bad_input,
    testing::Values(bad_input_row{"random_bytes_to_the_client", "client", "random 4096"},
                    bad_input_row{"random_bytes_to_the_desk", "desk", "random 4096"},
                    bad_input_row{"a_truncated_piece_to_the_client", "client", "truncate 7"},
                    bad_input_row{"a_truncated_piece_to_the_desk", "desk", "truncate 7"}),
    [](const testing::TestParamInfo<bad_input_row>& info) { return std::string(info.param.name); });

}  // namespace
