#pragma once

// A desk session and a client session of this process meeting through the
// relay stand-in as a process: controllers that record every callback with
// its arguments, a plug-in manager that records what the peer sends on the
// plug-in sub-channels, configuration trees set up as the program sets them,
// and the stand-in's control-call events by connection. No gtest assertion
// in here: the tests and the session benchmark share it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "config_init/configuration_init.h"
#include "json/element.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "runtime/post_job.h"
#include "session/logging_plugins.h"
#include "session/session.h"
#include "session/session_events.h"
#include "session/thread_pools.h"
#include "standin_session_support.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_e2e {

using namespace std::chrono_literals;

// Limits for events that come within milliseconds on an idle machine; the
// sanitizer trees on a shared machine need far more.
constexpr std::chrono::milliseconds generous = 60s;

// One callback as the session made it.
struct recorded_call {
  std::string name;
  std::vector<std::string> args;
  std::chrono::steady_clock::time_point at;  // when it was made
};

// Things that arrive on other threads, kept in order; any thread may wait
// for one.
template <class T>
class arrivals {
 public:
  void add(T item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back(std::move(item));
    m_changed.notify_all();
  }
  std::vector<T> all() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
  }
  // The first item that `match` takes, waiting up to `limit` for it.
  std::optional<T> wait_for(const std::function<bool(const T&)>& match,
                            std::chrono::milliseconds limit = generous) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<T> found;
    m_changed.wait_for(lock, limit, [&] {
      for (const T& item : m_items)
        if (match(item)) {
          found = item;
          return true;
        }
      return false;
    });
    return found;
  }
  // Whether at least `count` items came, waiting up to `limit` for them.
  bool wait_count(std::size_t count, std::chrono::milliseconds limit = generous) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_items.size() >= count; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<T> m_items;
};

// The plug-in manager stand-in, also recording the peer's data on every
// plug-in sub-channel as "<sub-channel> <bytes>".
class recording_plugins : public qor_tesna::logging_plugins {
 public:
  void received_channel(int sub_channel, const vopa::netbuf& data) override {
    logging_plugins::received_channel(sub_channel, data);
    m_received.add(std::to_string(sub_channel) + " " + data.to_string());
  }
  const arrivals<std::string>& received() const { return m_received; }

 private:
  arrivals<std::string> m_received;
};

// A user interface that records each callback with its arguments and when
// it came, and answers the credentials question as told (declining by
// default).
class arguments_events : public qor_session_test::step_events {
 public:
  void answer_credentials(std::optional<std::pair<std::string, std::string>> answer) {
    std::lock_guard<std::mutex> lock(m_answer_mutex);
    m_credentials = std::move(answer);
  }
  const arrivals<recorded_call>& calls() const { return m_calls; }

  void cb_message(const qor_tesna::message_box& box) override {
    record("cb_message", {box.title, box.text, std::to_string(box.flags)});
  }
  void cb_login_failed() override { record("cb_login_failed", {}); }
  void cb_server_connected() override { record("cb_server_connected", {}); }
  void cb_running() override { record("cb_running", {}); }
  void cb_session_continue() override { record("cb_session_continue", {}); }
  void cb_session_connect() override { record("cb_session_connect", {}); }
  void cb_session_end() override { record("cb_session_end", {}); }
  void cb_peer_restarted() override { record("cb_peer_restarted", {}); }
  void cb_reconnecting() override { record("cb_reconnecting", {}); }
  void cb_connect_error(const std::string& text) override { record("cb_connect_error", {text}); }
  void cb_service_reconnect(const std::string& address) override {
    record("cb_service_reconnect", {address});
  }
  void cb_service_address(const qor_tesna::service_address& service) override {
    record("cb_service_address", {service.address, service.tunnel_port});
  }
  void cb_server_request(const vopa::netbuf& request) override {
    record("cb_server_request", {request.to_string()});
  }
  bool cb_get_credentials(qor_tesna::login_credentials& credentials) override {
    record("cb_get_credentials", {credentials.user, credentials.password});
    std::lock_guard<std::mutex> lock(m_answer_mutex);
    if (!m_credentials) return false;
    credentials.user = m_credentials->first;
    credentials.password = m_credentials->second;
    return true;
  }
  void cb_code_received(const qor_tesna::code_grant& grant) override {
    record("cb_code_received", {grant.code, grant.session_id, grant.grid, grant.server, grant.database_id});
  }
  void cb_query_plugins(qor_tesna::plugin_catalogue&) override { record("cb_query_plugins", {}); }

 private:
  void record(std::string name, std::vector<std::string> args) {
    m_calls.add({std::move(name), std::move(args), std::chrono::steady_clock::now()});
  }

  arrivals<recorded_call> m_calls;
  std::mutex m_answer_mutex;
  std::optional<std::pair<std::string, std::string>> m_credentials;
};

// A session whose user interface is an arguments_events, also recording
// every status the reliable channel reports and every command of the peer.
class recording_session : public qor_session_test::step_controller {
 public:
  recording_session() : recording_session(new recording_plugins) {}

  // What cb_get_credentials answers: the pair it fills in, or none to decline.
  void answer_credentials(std::optional<std::pair<std::string, std::string>> answer) {
    user_interface().answer_credentials(std::move(answer));
  }

  const arrivals<recorded_call>& calls() const { return user_interface().calls(); }
  const arrivals<std::string>& statuses() const { return m_statuses; }
  const recording_plugins& plugins() const { return *m_recording_plugins; }

  std::vector<std::string> call_names() const {
    std::vector<std::string> names;
    for (const recorded_call& c : calls().all()) names.push_back(c.name);
    return names;
  }
  std::optional<recorded_call> wait_call(const std::string& name,
                                         std::chrono::milliseconds limit = generous) const {
    return calls().wait_for([&](const recorded_call& c) { return c.name == name; }, limit);
  }
  bool wait_status(const std::string& text, std::chrono::milliseconds limit = generous) const {
    return status_time(text, limit).has_value();
  }
  // When the channel first reported the status, waiting up to the limit.
  std::optional<std::chrono::steady_clock::time_point> status_time(
      const std::string& text, std::chrono::milliseconds limit = generous) const {
    const auto found = m_timed_statuses.wait_for(
        [&](const timed_status& s) { return s.first == text; }, limit);
    if (!found) return std::nullopt;
    return found->second;
  }

  // What the peer sent on sub-channel -1, the session's own commands.
  const arrivals<std::string>& commands() const { return m_commands; }

  void received_channel(int sub_channel, const vopa::netbuf& data) override {
    if (sub_channel == -1) m_commands.add(data.to_string());
    qor_tesna::session::received_channel(sub_channel, data);
  }

  void channel_status(std::string text) override {
    m_timed_statuses.add({text, std::chrono::steady_clock::now()});
    m_statuses.add(text);
    qor_tesna::session::channel_status(std::move(text));
  }

 private:
  explicit recording_session(recording_plugins* plugins)
      : step_controller(std::make_unique<arguments_events>(), std::unique_ptr<qor_tesna::plugins_i>(plugins)),
        m_recording_plugins(plugins) {}
  arguments_events& user_interface() const { return static_cast<arguments_events&>(recorder()); }

  using timed_status = std::pair<std::string, std::chrono::steady_clock::time_point>;

  recording_plugins* const m_recording_plugins;  // owned by the session
  arrivals<std::string> m_statuses;
  arrivals<std::string> m_commands;
  arrivals<timed_status> m_timed_statuses;
};

using session_handle = vopa::object<recording_session>;

using qor_session_test::drain;

// The relay's connect parameters as the start-up configuration makes them
// from a relay address "host:port" whose tunnel ports are that port alone.
inline std::map<std::string, std::string> connect_params_for(const std::string& address) {
  std::map<std::string, std::string> params{
      {"connect", address}, {"httpt_port", address.substr(address.rfind(':') + 1)}};
  qor_tesna::configuration_init::polish_connect_options(params);
  return params;
}

// How a session is set up before its entry point.
struct session_setup {
  std::string relay_address;                  // "127.0.0.1:<port>" (world::new_session fills it)
  std::optional<std::string> user, password;  // "auth.username", "auth.password"
  std::string code;                           // "session_params.code" (client)
  // Further keys of the session's tree, set last.
  std::map<std::string, std::string> keys;
};

// A session tree as the program makes it: a copy of "config" at the root
// "ss." + number + "_d" (desk) or "_c" (client), with the connect
// parameters, the credentials and the code.
inline vopa::refc_obj<qor_tesna::configuration_i> session_tree(bool desk,
                                                              const session_setup& setup) {
  static std::atomic<int> counter{0};
  const std::string root =
      "ss.e2e" + std::to_string(counter.fetch_add(1)) + (desk ? "_d" : "_c");
  vopa::refc_obj<qor_tesna::configuration_i> tree = qor_tesna::configuration_simple(root);
  qorjson::element start;
  if (qor_tesna::configuration_simple("config")->get_element("", start))
    tree->set_element("", start);
  tree->set_map("connect_params", connect_params_for(setup.relay_address));
  if (setup.user) tree->set("auth.username", *setup.user);
  if (setup.password) tree->set("auth.password", *setup.password);
  if (!setup.code.empty()) tree->set("session_params.code", setup.code);
  for (const auto& [key, value] : setup.keys) tree->set(key, value);
  return tree;
}

// A session bound to its tree, not yet entered.
inline session_handle make_session(bool desk, const session_setup& setup) {
  qor_session_test::started();
  session_handle s(new recording_session);
  s->init(session_tree(desk, setup), {});
  return s;
}

// Ends a session without waiting out any drain time: the reliable channel
// stops at once, the connection step ends, then the session's end lets go
// of its relay, channel and factory. True when the channel's thread ended
// and the connection executor went idle within the limit.
inline bool finish(const session_handle& s, std::chrono::milliseconds limit = generous) {
  s->set_reconnect(false);
  const vopa::object<vopa::rptSafeChannel> channel = s->channel();
  if (channel) vopa::notify_sink("e2e", [&] { channel->stop(0, false); });
  const bool idle = drain(qor_tesna::POOL_CONNECT, limit);
  s->end_session();
  if (!channel) return idle;
  return idle && qor_test::wait_until([&] { return !channel->current_counters().thread_running; },
                                      limit);
}

// The stand-in as a process with settings, keychain and proxy environment
// of the test's own, and the sessions made for it.
class world {
 public:
  explicit world(const std::vector<std::string>& relay_arguments = {}) : m_standin(relay_arguments) {}
  // Sessions made here end before the relay does, also when a test left
  // early.
  ~world() {
    for (const session_handle& s : m_sessions) finish(s);
  }
  world(const world&) = delete;
  world& operator=(const world&) = delete;

  // A session bound to its tree for this relay, not yet entered.
  session_handle new_session(bool desk, session_setup setup) {
    setup.relay_address = relay_address();
    session_handle s = make_session(desk, setup);
    m_sessions.push_back(s);
    return s;
  }

  relay_test::standin_process& relay() { return m_standin.process; }
  std::string relay_address() const {
    return "127.0.0.1:" + std::to_string(m_standin.process.port());
  }

  // The numbers of the control calls of one relay connection, in order.
  std::vector<std::string> calls_of(int connection) const {
    std::vector<std::string> numbers;
    for (const auto& e : m_standin.process.events())
      if (e.name == "rpc" && e.connection == connection) numbers.push_back(e.field("no"));
    return numbers;
  }
  // The connection of the first call `number` answered in that role ("none",
  // "desk" or "client"); 0 when none came within the limit.
  int connection_of(const std::string& number, const std::string& role,
                    std::chrono::milliseconds limit = generous) {
    const auto e = m_standin.process.wait_for(
        [&](const relay_test::standin_process::event& ev) {
          return ev.name == "rpc" && ev.field("no") == number && ev.field("role") == role;
        },
        1, limit);
    return e ? e->connection : 0;
  }
  // Whether the relay tells its nth call `number` within the limit: its
  // events may come after the reply a session has seen.
  bool wait_calls(const std::string& number, int nth) { return m_standin.wait_rpc(number, nth); }
  // How many calls `number` the relay answered so far.
  int count_calls(const std::string& number) const {
    int n = 0;
    for (const auto& e : m_standin.process.events()) n += e.name == "rpc" && e.field("no") == number;
    return n;
  }

 private:
  qor_session_test::standin_relay m_standin;
  std::vector<session_handle> m_sessions;
};

// A desk that has its code and a client that joined with it.
struct meeting {
  session_handle desk;
  session_handle client;
  std::string code;
  std::string problem;  // empty when both ends met

  // Both ends stopped; true when both went quietly.
  bool finish_both() {
    bool ok = true;
    if (client) ok = finish(client) && ok;
    if (desk) ok = finish(desk) && ok;
    return ok;
  }
};

// The desk logs in and gets a code, the client joins with it, and both
// reliable channels report "session_connect", the peer link made end to end
// ("connected" only says a fresh session channel was installed); else
// `problem` says what is missing.
inline meeting meet(world& w, const std::string& user = "operator",
                    const std::string& password = "e2e-operator-password") {
  meeting m;
  m.desk = w.new_session(true, {"", user, password, "", {}});
  m.desk->requestcode();
  const std::optional<recorded_call> code = m.desk->wait_call("cb_code_received");
  if (!code) {
    m.problem = "the desk got no code";
    return m;
  }
  m.code = code->args.at(0);
  m.client = w.new_session(false, {"", std::nullopt, std::nullopt, m.code, {}});
  m.client->connect();
  if (!m.desk->wait_status("session_connect"))
    m.problem = "the desk's channel never met the peer";
  else if (!m.client->wait_status("session_connect"))
    m.problem = "the client's channel never met the peer";
  return m;
}

// A log file of its own while it lives; read() flushes and returns what it
// holds.
class trace_file {
 public:
  trace_file() : m_path(m_folder.file("trace.out")) { vopa::errlog::set_log_file(m_path); }
  ~trace_file() {
    vopa::errlog::wait_for_flush();
    vopa::errlog::set_log_file("");
  }
  trace_file(const trace_file&) = delete;
  trace_file& operator=(const trace_file&) = delete;

  std::string read() const {
    vopa::errlog::wait_for_flush();
    return qor_test::read_file(m_path);
  }

 private:
  qor_test::temp_folder m_folder;
  std::string m_path;
};

}  // namespace qor_e2e
