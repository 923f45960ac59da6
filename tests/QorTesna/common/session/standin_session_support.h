#pragma once

// Sessions of this process against the relay stand-in as a process: the
// stand-in, the settings and keychain of one test (where the multiplexer
// pins the relay's certificate), and a controller whose callbacks a test can
// wait for.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mux/mux_test_support.h"
#include "session/connection_factory.h"
#include "session_test_support.h"
#include "support/wait_until.h"
#include "tests/tools/relay/session_test_peer.h"
#include "tests/tools/relay/standin_process.h"
#include "tls/log_capture.h"
#include "transport/transport_test_support.h"

namespace qor_session_test {

// A recording user interface that also records the service address
// callback, and throws from it when told.
class step_events : public recording_events {
 public:
  std::vector<std::string> service_addresses() {
    std::lock_guard<std::mutex> lock(m_extra_mutex);
    return m_service_addresses;
  }

  void cb_service_address(const qor_tesna::service_address& service) override {
    recording_events::cb_service_address(service);
    {
      std::lock_guard<std::mutex> lock(m_extra_mutex);
      m_service_addresses.push_back(service.address + " " + service.tunnel_port);
    }
    if (throw_in_service_address) throw 7;
  }
  std::atomic<bool> throw_in_service_address{false};

 private:
  std::mutex m_extra_mutex;
  std::vector<std::string> m_service_addresses;
};

// A recording controller whose user interface is a step_events (or a kind
// of it), with the connection step's parts in reach, that lets a test wait
// for a call.
class step_controller : public recording_controller {
 public:
  explicit step_controller(std::unique_ptr<qor_tesna::plugins_i> plugins = nullptr)
      : step_controller(std::make_unique<step_events>(), std::move(plugins)) {}
  step_controller(std::unique_ptr<step_events> events, std::unique_ptr<qor_tesna::plugins_i> plugins)
      : recording_controller(std::move(events), std::move(plugins)),
        throw_in_service_address(static_cast<step_events&>(recorder()).throw_in_service_address) {}

  // Each timing value of the session, for the tests.
  void set_rpc_timeouts(long call_seconds, long query_seconds) {
    m_rpc_call_timeout = call_seconds;
    m_rpc_query_timeout = query_seconds;
  }
  void set_timer_periods(long long keepalive_ms, long long check_ms) {
    m_keepalive_ms = keepalive_ms;
    m_check_ms = check_ms;
  }
  void connect_relay(bool results_only) { establish_mux_channels(results_only); }
  void drop_relay() { brake_sink(true); }
  std::size_t results_left() { return m_results->size(); }
  void set_reconnect(bool on) { m_reconnect = on; }
  // What the end of a session does to the objects of its connection step
  // (the status machine's "stopped" comes later): the relay, the channel and
  // the factory's hold on the session go, so nothing keeps it alive.
  void end_session() {
    // As every stop path does first: the broken relay is no cause to reconnect.
    m_reconnect = false;
    mux_disconnect();
    vopa::object<vopa::rptSafeChannel> ch = channel();
    if (ch) ch->stop(0, false);
    vopa::object<connection_factory> factory;
    {
      vopa::rec_lock lock(m_mutex);
      m_channel.reset();
      factory = m_factory;
    }
    if (factory) factory->clear();
  }
  void set_features(const std::map<std::string, std::map<std::string, std::string>>& features) {
    vopa::rec_lock lock(m_mutex);
    m_features = features;
  }
  // Attaches the user interface as an entry point does, without a step.
  void attach() { m_callback_attached = true; }
  std::vector<std::string> service_addresses() {
    return static_cast<step_events&>(recorder()).service_addresses();
  }
  // The user interface throws from cb_service_address while set.
  std::atomic<bool>& throw_in_service_address;

  // The first recorded call that starts with the prefix, within the limit;
  // "" when none came.
  std::string wait_call(const std::string& prefix,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::string found;
    qor_test::wait_until(
        [&] {
          for (const std::string& call : calls())
            if (call.rfind(prefix, 0) == 0) {
              found = call;
              return true;
            }
          return false;
        },
        limit);
    return found;
  }
  int count_calls(const std::string& prefix) const {
    int n = 0;
    for (const std::string& call : calls()) n += call.rfind(prefix, 0) == 0;
    return n;
  }
};

// One test's relay: the stand-in as a process (extra arguments after the
// listening address), with settings and keychain of the test's own.
class standin_relay {
 public:
  explicit standin_relay(const std::vector<std::string>& arguments = {})
      : process(QOR_RELAY_PROGRAM, arguments,
                relay_test::standin_process::plugin_service::empty_folder) {}

  // Connect parameters that reach the stand-in directly; the address goes
  // in "connect" without a port, which the tunnel port adds.
  std::map<std::string, std::string> connect_params(
      const std::string& original = "127.0.0.1") const {
    return {{"original", original},
            {"connect", "127.0.0.1"},
            {"httpt_port", std::to_string(process.port())},
            {"force", "direct"},
            {"noreadopt", "1"}};
  }

  // Whether the stand-in tells the nth call of that number within the
  // limit: its events may come after the reply that the session has seen.
  bool wait_rpc(const std::string& number, int nth) {
    return process
        .wait_for([&](const relay_test::standin_process::event& e) {
          return e.name == "rpc" && e.field("no") == number;
        }, nth)
        .has_value();
  }

  // The rpc call numbers the stand-in told, in order.
  std::vector<std::string> rpc_calls() const {
    std::vector<std::string> numbers;
    for (const auto& e : process.events())
      if (e.name == "rpc") numbers.push_back(e.field("no"));
    return numbers;
  }
  int count_rpc(const std::string& number) const {
    int n = 0;
    for (const std::string& no : rpc_calls()) n += no == number;
    return n;
  }

  // The id and key of a session made on the stand-in and closed there by
  // its desk: what an end that posts results afterwards names.
  std::pair<std::string, std::string> closed_session() const {
    relay_test::session_peer desk(process.port(),
                                  qor_test::read_file(process.state_folder() + "/ca.crt"));
    const relay_test::session_made made = desk.create_session();
    EXPECT_EQ(desk.call(relay_test::wire::call(41)), relay_test::wire::done());
    return {made.sid, made.key};
  }

  // Whether `wanted` appears in `seen` in this order (other items between).
  static bool in_order(const std::vector<std::string>& seen,
                       const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const std::string& item : seen)
      if (next < wanted.size() && item == wanted[next]) ++next;
    return next == wanted.size();
  }

  transport_test::no_environment_proxy no_proxy;
  mux_test::mux_environment settings;

  relay_test::standin_process process;
};

// The status notification writer's calls, as text.
class recording_notification : public qor_tesna::notification_i {
 public:
  void write_state(unsigned long long state, unsigned long long value) override {
    add("state " + std::to_string(state) + " " + std::to_string(value));
  }
  bool slot_enabled() override { return true; }
  void write_status(const std::map<std::string, std::string>& fields) override {
    std::string line = "status";
    for (const auto& [key, value] : fields) line += " " + key + "=" + value;
    add(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// A controller in its shared handle on a fresh view with these connect
// parameters (and the configuration entries given).
inline vopa::object<step_controller> make_step_controller(
    const std::map<std::string, std::string>& params,
    const std::map<std::string, std::string>& entries = {},
    std::unique_ptr<qor_tesna::plugins_i> plugins = nullptr,
    vopa::refc_obj<qor_tesna::notification_i> notification = {}) {
  started();
  vopa::object<step_controller> c(new step_controller(std::move(plugins)));
  c->init(fresh_config(), notification);
  c->config()->set_map("connect_params", params);
  for (const auto& [key, value] : entries) c->config()->set(key, value);
  return c;
}

}  // namespace qor_session_test
