// How sharing begins: the consent answer, the connect options that can come
// from a link, the start-up timers and the ready future.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "context/host_text.h"
#include "shell_fixture.h"
#include "support/held_clock.h"
#include "support/scheduler_pass.h"
#include "support/wait_until.h"

namespace {

using namespace shell_test;

class SocketStartUp : public ShellFixture {
 protected:
  void set_connect_options(const std::string& options) {
    plugin::state(qor_tesna::plugin_v4::make_state_ifc(root)).state_set("app_on.connect.desktop", json(options), false);
  }
  std::string session_text(const std::string& key) {
    qorjson::element value;
    plugin::state(qor_tesna::plugin_v4::make_state_ifc(root)).state_get(key, value);
    return value.kind() == qorjson::kind_null ? "" : value.to_javascript();
  }
  // Moves the held clock to t and waits for the scheduler's pass there.
  void clock_to(long long t) {
    clock.set(t);
    ASSERT_TRUE(qor_test::scheduler_pass_at(t, std::chrono::seconds(10)));
  }
  bool eventually(const std::function<bool()>& done) {
    return qor_test::wait_until(done, std::chrono::seconds(10));
  }

  qor_test::held_clock clock{1000};
};

// Only an explicit "continue" shares; control only when it says so.
TEST_F(SocketStartUp, OnlyContinueIsConsent) {
  settings->set("desktop.stream", "true");
  struct row {
    const char* answer;
    bool shares;
    const char* control;
  };
  const row rows[] = {
      {R"({"action":"continue"})", true, "ioctl control=false"},
      {R"({"action":"continue","control":"true","best_quality":"true"})", true, "ioctl control=true"},
      {R"({"action":"continue","control":"yes"})", true, "ioctl control=false"},
      {"{}", false, ""},
      {"", false, ""},
      {R"("continue")", false, ""},
      {R"({"control":"true"})", false, ""},
      {R"({"action":"ok","control":"true"})", false, ""},
      {R"({"action":"cancel"})", false, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    open(10);
    program->take_chat();
    const auto dialog = answer_calls("streaming_request", json(r.answer));
    peer_command(packet_of("show_desktop_control"));
    EXPECT_EQ(dialog->asked.load(), 1);
    const std::vector<qorjson::element> questions = dialog->questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].to_javascript(),
              R"({"checkbox":"[]Allow remote control","request_string":"show_desktop_control",)"
              R"("text":"[]Operator would like to view and control your desktop."})");
    ASSERT_EQ(factory->streams.size(), r.shares ? 1u : 0u);
    if (r.shares) {
      EXPECT_TRUE(factory->streams[0]->saw(r.control));
      EXPECT_TRUE(factory->streams[0]->saw("start"));
      EXPECT_TRUE(program->take_chat().empty());
    } else {
      const auto chat = program->take_chat();
      ASSERT_EQ(chat.size(), 1u);
      EXPECT_EQ(chat[0].at("text"), "request for desktop sharing has been denied");
    }
    close();
    forget_answers();
    factory->streams.clear();
  }
}

TEST_F(SocketStartUp, ConsentTextsAreTranslatedAndNotAskedWhileSharing) {
  settings->set("desktop.stream", "true");
  fake_init init(fresh_root());
  desktop::set_host_init(&init);
  open(10);
  const auto dialog = answer_calls("streaming_request", json(R"({"action":"continue"})"));
  peer_command(packet_of("show_desktop"));
  desktop::set_host_init(nullptr);
  ASSERT_EQ(dialog->questions().size(), 1u);
  EXPECT_EQ(dialog->questions()[0].to_javascript(),
            R"({"checkbox":"tr:[]Allow remote control","request_string":"show_desktop",)"
            R"("text":"tr:[]Operator would like to view your desktop."})");
  ASSERT_EQ(factory->streams.size(), 1u);
  peer_command(packet_of("show_desktop"));
  EXPECT_EQ(dialog->asked.load(), 1) << "already sharing: nobody is asked";
}

// Connect options can come from a link: they ask the local user, never
// share by themselves; restart and resume is refused.
TEST_F(SocketStartUp, ConnectOptionsAlwaysAsk) {
  settings->set("desktop.stream", "true");
  struct row {
    const char* options;
    const char* asked;  // the request word, "" for none
    bool restart_refused;
  };
  const row rows[] = {
      {R"({"show":"true"})", "show_desktop", false},
      {R"({"show":"true","control":"true"})", "show_desktop_control", false},
      {R"({"restart":"continue"})", "show_desktop_control", true},
      {R"({"admin":"restart"})", "show_desktop_control", true},
      {R"({"restart":"begin"})", "show_desktop_control", false},
      {R"({"restart":"continue","norestart":"true"})", "", false},
      {"{}", "", false},
      {"", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.options);
    set_connect_options(r.options);
    open(10);
    commands();
    log_capture::clear();
    const auto dialog = answer_calls("streaming_request", json("{}"));
    peer_command(packet_of("ready"));
    const std::vector<qorjson::element> questions = dialog->questions();
    if (*r.asked) {
      ASSERT_EQ(questions.size(), 1u);
      std::string word;
      qorjson::simplify(questions[0].c_get("request_string"), word);
      EXPECT_EQ(word, r.asked);
    } else {
      EXPECT_TRUE(questions.empty());
    }
    EXPECT_TRUE(factory->streams.empty()) << "nothing shared without consent";
    const std::vector<std::string> sent = words();
    EXPECT_EQ(sent, r.restart_refused ? std::vector<std::string>{"handles"} : std::vector<std::string>{});
    EXPECT_EQ(log.matching("restart and resume is not offered").size(), r.restart_refused ? 1u : 0u);
    EXPECT_EQ(program->file_writes.load(), 0);
    EXPECT_EQ(session_text("desktop.ready"), "1");
    close();
    forget_answers();
  }
}

TEST_F(SocketStartUp, BeginTowardsAPeerWithoutRestartIsIgnored) {
  set_connect_options(R"({"restart":"begin"})");
  open(10);
  socket->connected_and_running();
  EXPECT_EQ(log.matching("desktop: checking restart: begin").size(), 1u);
  EXPECT_EQ(log.matching("other side does not handle restart - ignoring command").size(), 1u);
  EXPECT_EQ(log.matching("enabling restart").size(), 0u);
}

// The host's connected schedules the start-up 200 ms later; the peer's
// "ready" may come first; it runs once.
TEST_F(SocketStartUp, StartUpRunsOnce) {
  open(10);
  socket->connected();
  clock_to(1199);
  EXPECT_TRUE(log.matching("desktop: connected_and_running").empty());
  clock_to(1200);
  ASSERT_TRUE(eventually([&] { return session_text("desktop.ready") == "1"; }));
  peer_command(packet_of("ready"));
  socket->connected();
  clock_to(1400);
  EXPECT_EQ(log.matching("desktop: connected_and_running").size(), 1u);
}

// The ready future follows the start-up by 400 ms (2000 ms towards an
// administrator peer).
TEST_F(SocketStartUp, ReadyFutureFollowsTheStartUp) {
  const auto is_ready = [&] {
    try {
      return socket->ready_future().get() == 0;
    } catch (...) {
      return false;
    }
  };
  for (const bool admin_peer : {false, true}) {
    SCOPED_TRACE(admin_peer);
    open(10);
    if (admin_peer) peer_command(packet_of(false, true, true, "admin_mode", "handles"));
    const long long start = clock.now();
    socket->connected_and_running();
    const long long delay = admin_peer ? 2000 : 400;
    clock_to(start + delay - 1);
    EXPECT_FALSE(is_ready());
    clock_to(start + delay);
    EXPECT_TRUE(eventually(is_ready));
    close();
  }
}

// A viewing request made before the socket is ready goes out once it is;
// when the socket closes first, it is dropped.
TEST_F(SocketStartUp, ViewRequestWaitsForReady) {
  settings->set("desktop.view", "true");
  open(10);
  commands();
  const plugin::state desktop_node = node();
  desktop_node.state_callback_invoke("request", json(R"({"control":"true","best_quality":"true"})"), false);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(settings->values["desktop.view_quality"], "best_quality");
  socket->connected_and_running();
  clock_to(1400);
  std::vector<std::string> sent;
  ASSERT_TRUE(eventually([&] {
    for (const std::string& w : words()) sent.push_back(w);
    return !sent.empty();
  }));
  EXPECT_EQ(sent, (std::vector<std::string>{"show_desktop_control"}));

  close();
  open(10);
  commands();
  node().state_callback_invoke("request", json("{}"), false);
  close();
  EXPECT_TRUE(commands().empty());
}

}  // namespace
