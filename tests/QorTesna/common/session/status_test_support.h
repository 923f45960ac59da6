#pragma once

// The status machine's tests: a controller that reaches the session's
// status state and timing values, a plug-in manager that keeps the chat
// lines the session adds, a reliable channel that was never started (its
// flags set by hand), and the two clocks held by the test.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "runtime/rec_mutex.h"
#include "runtime/runtime_hooks.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "runtime/time_base.h"
#include "session/connection_factory.h"
#include "session/logging_plugins.h"
#include "standin_session_support.h"
#include "support/held_clock.h"
#include "support/scheduler_pass.h"
#include "text/time_text.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_status_test {

// The plug-in manager stand-in that also keeps the text of every chat line.
class chat_plugins : public qor_tesna::logging_plugins {
 public:
  int invoke_callback(const char* name, const vopa::netbuf& data) const override {
    if (name && std::string(name) == "chat.append") {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(data.to_string());
    }
    return logging_plugins::invoke_callback(name, data);
  }
  // How many chat lines so far hold the text.
  int count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const std::string& line : m_lines) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::vector<std::string> m_lines;
};

// A recording user interface that counts the reconnects and session
// connects it is told.
class status_events : public qor_session_test::step_events {
 public:
  std::atomic<int> reconnecting{0};
  std::atomic<int> session_connects{0};

  void cb_reconnecting() override { ++reconnecting; }
  void cb_session_connect() override { ++session_connects; }
};

// A session whose user interface is a status_events, with the status
// state and timing values in reach.
class status_controller : public qor_session_test::step_controller {
 public:
  explicit status_controller(chat_plugins* chat = new chat_plugins)
      : step_controller(std::make_unique<status_events>(), std::unique_ptr<qor_tesna::plugins_i>(chat)),
        chat(*chat),
        reconnecting(counted().reconnecting),
        session_connects(counted().session_connects) {}

  chat_plugins& chat;  // owned by the session
  std::atomic<int>& reconnecting;
  std::atomic<int>& session_connects;

  // Lets no start post a connection step, as if one were pending.
  void block_starts() {
    vopa::rec_lock lock(m_mutex);
    m_start_pending = true;
  }

  void set_connect_time(std::int64_t t) {
    vopa::rec_lock lock(m_mutex);
    m_connect_time = t;
  }
  bool link_up() const { return m_link_up; }
  std::int32_t retry_count() const { return m_retry_count; }
  void set_retry_step_ms(long long ms) { m_retry_step_ms = ms; }
  void set_stop_fallback_ms(long long ms) { m_stop_fallback_ms = ms; }
  void set_session_type(session_type t) { m_session_type = t; }
  void run_link_check() { check_connection(); }
  void run_keepalive() { keepalive(); }
  // A factory holding the session, as a connection step leaves it.
  void install_factory() {
    vopa::rec_lock lock(m_mutex);
    m_factory = vopa::object<connection_factory>(new connection_factory(vopa::object<session>(this)));
  }
  bool has_factory() {
    vopa::rec_lock lock(m_mutex);
    return static_cast<bool>(m_factory);
  }

 private:
  status_events& counted() { return static_cast<status_events&>(recorder()); }
};

using status_handle = vopa::object<status_controller>;

inline status_handle make_status_controller(
    vopa::refc_obj<qor_tesna::notification_i> notification = {}) {
  qor_session_test::started();
  status_handle c(new status_controller);
  c->init(qor_session_test::fresh_config(), notification);
  return c;
}

// A reliable channel that was never started, reporting to the sink.
inline vopa::object<vopa::rptSafeChannel> idle_channel(vopa::object<vopa::rptSafeChannelSink> sink) {
  return vopa::object<vopa::rptSafeChannel>(new vopa::rptSafeChannel(false, -2, std::move(sink)));
}

inline void set_peer_connected(vopa::rptSafeChannel& channel, bool on) {
  vopa::big_lock_guard lock;
  channel.connected = on;
}

// The reliable channel's sink that only counts statuses.
struct quiet_sink : vopa::rptSafeChannelSink {
  std::atomic<int> stopped{0};
  void received(const vopa::netbuf&) override {}
  void received_channel(int, const vopa::netbuf&) override {}
  void channel_status(std::string text) override { stopped += text == "stopped"; }
  void queue_empty() override {}
  void channel_reinit() override {}
};

// The wall clock of riro::get_ms_time held by the test while it lives.
class held_wall_clock {
 public:
  explicit held_wall_clock(long long start = 1'700'000'000'000LL) {
    now() = start;
    riro::x_get_ms_time = [] { return now().load(); };
  }
  ~held_wall_clock() { riro::x_get_ms_time = nullptr; }
  held_wall_clock(const held_wall_clock&) = delete;
  held_wall_clock& operator=(const held_wall_clock&) = delete;
  void advance(long long ms) { now() += ms; }
  long long time() const { return now().load(); }

 private:
  static std::atomic<long long>& now() {
    static std::atomic<long long> value{0};
    return value;
  }
};

// The relative clock held by the test while it lives; set() moves it and
// returns once the scheduler thread has made a pass at the new time, so
// every task due by then has been handed to its executor.
class held_relative_clock {
 public:
  // Holds the clock where it is, or at start when one is given.
  explicit held_relative_clock(std::optional<long long> start = std::nullopt)
      : m_clock(start ? *start : vopa::relative_time()) {}

  long long time() const { return m_clock.now(); }
  // False when the scheduler made no pass within a generous limit.
  bool set(long long t) {
    m_clock.set(t);
    return qor_test::scheduler_pass_at(t, std::chrono::minutes(1));
  }

 private:
  qor_test::held_clock m_clock;
};

}  // namespace qor_status_test
