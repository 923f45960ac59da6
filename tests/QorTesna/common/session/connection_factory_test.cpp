// The channel factory of a session: its hold on the session, and what
// becomes of each kind of failure while a session channel is built.
#include "session/connection_factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "session/session_tls.h"
#include "session_test_support.h"
#include "session_tls_material.h"
#include "support/exception_text.h"
#include "support/test_files.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"

namespace {

using qor_session_test::recording_controller;

class channel_controller : public recording_controller {
 public:
  using factory = session::connection_factory;
  using recording_controller::recording_controller;
  void set_type(session_type type) { m_session_type = type; }
};

class null_sink : public vopa::rptChannelSink {
 public:
  void received(const vopa::netbuf&) override {}
  void broken() override {}
  void queue_empty() override {}
  void received_channel(int, const vopa::netbuf&) override {}
};

vopa::object<channel_controller> make_session(qor_tesna::session::session_type type) {
  qor_session_test::started();
  vopa::object<channel_controller> s(new channel_controller());
  s->init(qor_session_test::fresh_config(), {});
  s->set_type(type);
  return s;
}

vopa::object<channel_controller::factory> make_factory(const vopa::object<channel_controller>& s) {
  return vopa::object<channel_controller::factory>(
      new channel_controller::factory(vopa::object<qor_tesna::session>(s)));
}

vopa::object<vopa::rptChannelSink> sink() { return vopa::object<vopa::rptChannelSink>(new null_sink); }

// What get_channel threw: "repeat", "text:<the text>", "vopa:<description>"
// or "none".
std::string outcome(channel_controller::factory& f) {
  try {
    f.get_channel(sink());
  } catch (const vopa::repeat_connect&) {
    return "repeat";
  } catch (const std::string& text) {
    return "text:" + text;
  } catch (const vopa::exception& e) {
    return std::string("vopa:") + e.what();
  }
  return "none";
}

TEST(ConnectionFactoryTest, HoldsItsSessionUntilClearedThenRefuses) {
  vopa::object<channel_controller> s = make_session(qor_tesna::session::SESSION_CLIENT);
  const std::shared_ptr<std::atomic<bool>> destroyed = s->destroyed;
  vopa::object<channel_controller::factory> f = make_factory(s);
  s = {};
  // The reconnect thread may call the factory after the session's last
  // other handle went: the session must still be there.
  EXPECT_FALSE(*destroyed);
  EXPECT_EQ(outcome(*f), "repeat");
  f->clear();
  EXPECT_TRUE(*destroyed);
  EXPECT_EQ(outcome(*f), "vopa:cleared");
}

TEST(ConnectionFactoryTest, FailuresBecomeTheUsersTextAndEndReconnecting) {
  qor_test::temp_folder folder;
  const std::string missing = folder.file("missing.pem");
  struct row {
    const char* name;
    qor_tesna::session::session_type type;
    const char* key;  // pointed at a missing file; null: the build's material
    const char* outcome;
  } rows[] = {
      {"desk without its key", qor_tesna::session::SESSION_DESK, qor_tesna::session_tls_desk_key, "text"},
      {"desk without DH parameters", qor_tesna::session::SESSION_DESK, qor_tesna::session_tls_dh_key, "text"},
      {"client without its CA", qor_tesna::session::SESSION_CLIENT, qor_tesna::session_tls_ca_key, "text"},
      // No relay connection yet: worth another try later.
      {"desk without relay", qor_tesna::session::SESSION_DESK, nullptr, "repeat"},
      {"client without relay", qor_tesna::session::SESSION_CLIENT, nullptr, "repeat"},
  };
  for (const row& r : rows) {
    log_capture log;
    vopa::object<channel_controller> s = make_session(r.type);
    if (r.key) s->config()->set(r.key, missing);
    vopa::object<channel_controller::factory> f = make_factory(s);
    std::string got = outcome(*f);
    if (std::string(r.outcome) == "repeat") {
      EXPECT_EQ(got, "repeat") << r.name;
      EXPECT_TRUE(s->reconnect_flag()) << r.name;
      EXPECT_EQ(log.matching("error in start2: ").size(), 1u) << r.name;
    } else {
      const std::string text = s->get_lang_description(vopa::exception("x"), false);
      EXPECT_EQ(got, "text:" + text) << r.name;
      EXPECT_FALSE(s->reconnect_flag()) << r.name;
      EXPECT_EQ(log.matching("get_channel error: " + text).size(), 1u) << r.name;
      // The log says which file is missing.
      EXPECT_EQ(log.matching("session TLS file not readable: " + missing).size(), 1u) << r.name;
    }
    f->clear();
  }
}

// Every line of the desk's key as it stands in its file.
std::vector<std::string> key_lines() {
  std::string pem = qor_test::read_file(qor_tls_test::build_material().desk);
  std::size_t start = pem.find("PRIVATE KEY-----");
  EXPECT_NE(start, std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t at = pem.find('\n', start) + 1, end; at < pem.size(); at = end + 1) {
    end = pem.find('\n', at);
    if (end == std::string::npos) end = pem.size();
    std::string line = pem.substr(at, end - at);
    if (line.find("-----END") == 0) break;
    lines.push_back(line);
  }
  return lines;
}

TEST(ConnectionFactoryTest, NothingOfTheDesksKeyReachesTheLog) {
  log_capture log;
  qor_test::temp_folder folder;
  // A desk file whose certificate is cut off, so the engine fails on it
  // with the key in the same text.
  std::string pem = qor_test::read_file(qor_tls_test::build_material().desk);
  qor_test::write_file(folder.file("broken.pem"), pem.substr(pem.find('\n') + 1));
  for (const std::string& desk_file : {std::string(), folder.file("broken.pem")}) {
    vopa::object<channel_controller> s = make_session(qor_tesna::session::SESSION_DESK);
    if (!desk_file.empty()) s->config()->set(qor_tesna::session_tls_desk_key, desk_file);
    vopa::object<channel_controller::factory> f = make_factory(s);
    outcome(*f);
    f->clear();
  }
  ASSERT_FALSE(log.matching("get_channel error: ").empty());
  EXPECT_TRUE(log.matching("PRIVATE KEY").empty());
  std::vector<std::string> lines = key_lines();
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& line : lines) EXPECT_TRUE(log.matching(line).empty()) << line;
}

TEST(ConnectionFactoryTest, ClearWhileTheReconnectThreadBuildsIsSafe) {
  vopa::object<channel_controller> s = make_session(qor_tesna::session::SESSION_CLIENT);
  const std::shared_ptr<std::atomic<bool>> destroyed = s->destroyed;
  vopa::object<channel_controller::factory> f = make_factory(s);
  s = {};
  std::atomic<int> built{0};
  std::vector<std::string> outcomes;
  std::thread reconnect([&] {
    // Builds until the factory refuses, and a few times more.
    int after = 0;
    for (int i = 0; i < 100000 && after < 3; ++i) {
      outcomes.push_back(outcome(*f));
      if (outcomes.back() == "vopa:cleared") ++after;
      built.fetch_add(1);
    }
  });
  // Clear once the thread has been through at least one build.
  while (built.load() == 0) std::this_thread::yield();
  f->clear();
  reconnect.join();
  EXPECT_TRUE(*destroyed);
  ASSERT_GE(outcomes.size(), 4u);
  EXPECT_EQ(outcomes.front(), "repeat");
  EXPECT_EQ(outcomes.back(), "vopa:cleared");
  // Once refused, always refused.
  bool refused = false;
  for (const std::string& o : outcomes) {
    if (o == "vopa:cleared") refused = true;
    EXPECT_EQ(o, refused ? "vopa:cleared" : "repeat");
  }
}

}  // namespace
