#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/tr_callback.h"
#include "config/configuration.h"
#include "runtime/object.h"
#include "runtime/post_job.h"
#include "session/session.h"
#include "session/session_events.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_session_test {

// The translator the tests install once per process; each test sets what it
// does (the source unchanged by default) and puts it back.
class test_translator : public vopa::tr_callback {
 public:
  std::function<std::string(const std::string& area, const std::string& source)> rule;

  std::string translate(const std::string& area, const std::string& source) override {
    return rule ? rule(area, source) : source;
  }
  std::string language() override { return "xx"; }
};
// A user interface that records each callback by name and, when told,
// throws from the callbacks.
class recording_events : public qor_tesna::session_events {
 public:
  std::vector<std::string> calls() const;
  // 0 no throw, 1 a vopa::exception, 2 an int.
  void throw_kind(int kind) { m_throw = kind; }

  void cb_message(const qor_tesna::message_box&) override { record("cb_message"); }
  void cb_login_failed() override { record("cb_login_failed"); }
  void cb_server_connected() override { record("cb_server_connected"); }
  void cb_running() override { record("cb_running"); }
  void cb_session_continue() override { record("cb_session_continue"); }
  void cb_session_end() override { record("cb_session_end"); }
  void cb_peer_restarted() override { record("cb_peer_restarted"); }
  void cb_connect_error(const std::string& text) override { record("cb_connect_error " + text); }
  void cb_service_reconnect(const std::string& a) override { record("cb_service_reconnect " + a); }
  void cb_server_request(const vopa::netbuf&) override { record("cb_server_request"); }
  bool cb_get_credentials(qor_tesna::login_credentials&) override {
    record("cb_get_credentials");
    return false;
  }
  void cb_code_received(const qor_tesna::code_grant& grant) override {
    record("cb_code_received " + grant.code);
  }

 protected:
  void record(const std::string& name);

 private:
  mutable std::mutex m_calls_mutex;
  std::vector<std::string> m_calls;
  int m_throw = 0;
};

// A session whose user interface is a recording_events (or a kind of it),
// with the session's inner parts in reach of the tests.
class recording_controller : public qor_tesna::session {
 public:
  explicit recording_controller(std::unique_ptr<qor_tesna::plugins_i> plugins = nullptr)
      : recording_controller(std::make_unique<recording_events>(), std::move(plugins)) {}
  recording_controller(std::unique_ptr<recording_events> events, std::unique_ptr<qor_tesna::plugins_i> plugins)
      : qor_tesna::session(std::move(events), std::move(plugins)) {}
  ~recording_controller() override { *destroyed = true; }
  // Set when the session is destroyed: nothing kept it alive.
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);

  recording_events& recorder() const { return static_cast<recording_events&>(events()); }
  std::vector<std::string> calls() const { return recorder().calls(); }
  void throw_kind(int kind) { recorder().throw_kind(kind); }

  // The session's own call rules, for the tests.
  void make_call(void (recording_events::*cb)()) {
    ui_call([cb](qor_tesna::session_events& ui) { (static_cast<recording_events&>(ui).*cb)(); });
  }
  void make_last_call(void (recording_events::*cb)()) {
    ui_last_call([cb](qor_tesna::session_events& ui) { (static_cast<recording_events&>(ui).*cb)(); });
  }
  bool reconnect_flag() const { return m_reconnect; }
  qor_tesna::plugins_i& plugins() { return *m_plugins; }
  void set_channel(vopa::object<vopa::rptSafeChannel> ch);
  void set_rpc(vopa::object<qor::control_rpc> client) {
    vopa::rec_lock lock(m_mutex);
    m_rpc = std::move(client);
  }
};

// Starts the session layer once for the whole test program, with the test
// translator. The translator is never destroyed: a session job may still
// translate on a pool thread while the program exits.
inline test_translator& started() {
  static test_translator* translator = new test_translator;
  static std::once_flag once;
  std::call_once(once, [] { qor_tesna::session::startup(translator); });
  return *translator;
}

// A configuration view of its own for each call.
inline vopa::refc_obj<qor_tesna::configuration_i> fresh_config() {
  static std::atomic<int> counter{0};
  return qor_tesna::configuration_simple("ss.test" + std::to_string(counter.fetch_add(1)) + "_c");
}

inline std::vector<std::string> recording_events::calls() const {
  std::lock_guard<std::mutex> lock(m_calls_mutex);
  return m_calls;
}

inline void recording_events::record(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(m_calls_mutex);
    m_calls.push_back(name);
  }
  if (m_throw == 1) throw vopa::exception("from the user interface");
  if (m_throw == 2) throw 7;
}

inline void recording_controller::set_channel(vopa::object<vopa::rptSafeChannel> ch) {
  vopa::rec_lock lock(m_mutex);
  m_channel = std::move(ch);
}

// A recording controller in its shared handle, bound to a fresh view.
inline vopa::object<recording_controller> make_controller(
    std::unique_ptr<qor_tesna::plugins_i> plugins = nullptr) {
  started();
  vopa::object<recording_controller> c(new recording_controller(std::move(plugins)));
  c->init(fresh_config(), {});
  return c;
}

// Returns once every job posted to the pool before the call has run; false
// when that takes longer than the limit.
inline bool drain(qor_tesna::ThreadPool pool,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  struct marker {
    std::shared_ptr<std::promise<void>> reached;
    void run() { reached->set_value(); }
  };
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> done = reached->get_future();
  vopa::post_job(*qor_tesna::get_executor(pool), std::make_unique<marker>(marker{reached}));
  return done.wait_for(limit) == std::future_status::ready;
}

// Holds the connection executor while it lives, so that the connection steps
// an entry point posts have not begun; at its end lets them run and waits
// until they are done, so none outlives the test.
class connection_steps_held {
 public:
  connection_steps_held() {
    started();
    struct gate_job {
      std::shared_future<void> open;
      std::shared_ptr<std::promise<void>> entered;
      void run() {
        entered->set_value();
        open.wait_for(std::chrono::seconds(60));
      }
    };
    auto entered = std::make_shared<std::promise<void>>();
    auto in_gate = entered->get_future();
    vopa::post_job(*qor_tesna::get_executor(qor_tesna::POOL_CONNECT),
                   std::make_unique<gate_job>(gate_job{m_open.get_future().share(), entered}));
    EXPECT_EQ(in_gate.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  ~connection_steps_held() {
    release();
    EXPECT_TRUE(drain(qor_tesna::POOL_CONNECT));
  }
  connection_steps_held(const connection_steps_held&) = delete;
  connection_steps_held& operator=(const connection_steps_held&) = delete;

  // Lets the held steps begin.
  void release() {
    if (m_released) return;
    m_released = true;
    m_open.set_value();
  }

 private:
  std::promise<void> m_open;
  bool m_released = false;
};

}  // namespace qor_session_test
