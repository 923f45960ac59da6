// Server commands from the relay stand-in as a process to a desk session
// that reached its code: through the stand-in's "cmd" lines, the real
// multiplexer and control RPC endpoint, to the session's effects.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/typed_value.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "session/logging_plugins.h"
#include "standin_session_support.h"

namespace {

using namespace std::chrono_literals;
using qor_session_test::make_step_controller;
using qor_session_test::standin_relay;
using string_map = std::map<std::string, std::string>;

// The chat lines the session appends, as their text.
class chat_plugins : public qor_tesna::logging_plugins {
 public:
  explicit chat_plugins(std::shared_ptr<std::vector<std::string>> lines, std::shared_ptr<std::mutex> mutex)
      : m_lines(std::move(lines)), m_mutex(std::move(mutex)) {}
  int invoke_callback(const char* name, const vopa::netbuf& data) const override {
    if (std::string(name) != "chat.append") return logging_plugins::invoke_callback(name, data);
    string_map line;
    vopa::netbuf copy = data;
    vopa::vopa_packet<string_map>::pop(copy, line);
    std::lock_guard<std::mutex> lock(*m_mutex);
    m_lines->push_back(line["text"]);
    return 0;
  }

 private:
  std::shared_ptr<std::vector<std::string>> m_lines;
  std::shared_ptr<std::mutex> m_mutex;
};

// A desk session that reached its code through the stand-in, with the chat
// lines it appends.
class ServerCommandsThroughStandin : public testing::Test {
 protected:
  void SetUp() override {
    desk = make_step_controller(relay.connect_params(),
                                {{"auth.username", "desk"}, {"auth.password", "desk secret"}},
                                std::make_unique<chat_plugins>(lines, mutex));
    desk->requestcode();
    ASSERT_NE(desk->wait_call("cb_running"), "") << testing::PrintToString(desk->calls());
    const std::string received = desk->wait_call("cb_code_received ");
    code = received.substr(received.rfind(' ') + 1);
  }
  void TearDown() override {
    if (desk) desk->end_session();
  }

  standin_relay relay;
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  vopa::object<qor_session_test::step_controller> desk;
  std::string code;
};

TEST_F(ServerCommandsThroughStandin, ReachTheDeskSessionAndTakeEffect) {
  auto config = desk->config();

  // Each command waits for the one before: the session's last step of each
  // is its cb_server_request. (After close_connection the relay's own end of
  // the session, on the desk's close call, sends one more.)
  int sent = 0;
  const auto command = [&](const std::string& rest) {
    ASSERT_TRUE(relay.process.command("cmd " + code + " desk " + rest));
    ++sent;
    ASSERT_TRUE(qor_test::wait_until([&] { return desk->count_calls("cb_server_request") >= sent; }, 20s))
        << rest;
  };
  command("word send_rec_data");
  qorjson::element flag;
  long long on = 0;
  EXPECT_TRUE(config->get_element("options.send_rec_data", flag) && qorjson::simplify(&flag, on));
  EXPECT_EQ(on, 1);
  command("word open_at_end file:///etc/passwd");
  command("word open_at_end https://example.com/survey");
  EXPECT_EQ(config->get("options.open_at_end"), "https://example.com/survey");
  command(R"(features {"desktop":{"quality":"high"},"a[9999]":{"x":"1"}})");
  EXPECT_EQ(desk->features("desktop"), (string_map{{"quality", "high"}}));
  EXPECT_EQ(config->get_size("features"), 1u);
  command(R"(message {"message":"<img src=x>","chat":""})");
  {
    std::lock_guard<std::mutex> lock(*mutex);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ(lines->back().find("<img"), std::string::npos) << lines->back();
    EXPECT_NE(lines->back().find("&lt;img src=x&gt;"), std::string::npos) << lines->back();
  }
  // The end: the desk leaves gracefully, and its channel stops at once
  // (the relay connection may go with it before the session's own close
  // call is out).
  command("word close_connection");
  EXPECT_FALSE(desk->reconnect_flag());
  EXPECT_TRUE(relay.process.wait_for([](const auto& e) { return e.name == "rpc" && e.field("no") == "22"; }));
  EXPECT_TRUE(qor_test::wait_until([&] { return config->get("connection.channel_status") == "stopped"; }, 20s));
}

// Commands sent back to back take effect in the order the relay sent them.
TEST_F(ServerCommandsThroughStandin, TakeEffectInTheOrderSent) {
  constexpr int commands = 100;
  for (int i = 0; i < commands; ++i)
    relay.process.command("cmd " + code + " desk message {\"message\":\"" + std::to_string(i) + "\",\"chat\":\"\"}");
  ASSERT_TRUE(qor_test::wait_until([&] { return desk->count_calls("cb_server_request") == commands; }, 20s));
  std::lock_guard<std::mutex> lock(*mutex);
  ASSERT_EQ(lines->size(), static_cast<std::size_t>(commands));
  for (int i = 0; i < commands; ++i)
    EXPECT_NE(lines->at(i).find("> " + std::to_string(i) + "</font>"), std::string::npos) << lines->at(i);
}

}  // namespace
