#pragma once

// A session's program interface bound to a session the test controls (its
// type and its reliable channel), on executors the test drives by hand, with
// plug-ins whose sockets write down what the host does with them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "pass_fixture.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/plugins.h"
#include "plugin_host/session_program_ifc_imp.h"
#include "quiet_session.h"
#include "runtime/object.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace program_test {

using qor_tesna::plugin_v4::program_ref;
using qor_tesna::plugin_v4::session_program_ifc_imp;

// A session whose type and channel the test sets.
class test_session final : public host_test::quiet_session {
 public:
  using host_test::quiet_session::quiet_session;
  qor_tesna::plugins_i& plugins() { return *m_plugins; }
  void set_channel(vopa::object<vopa::rptSafeChannel> channel) {
    vopa::rec_lock hold(m_mutex);
    m_channel = std::move(channel);
  }
  void set_type(session_type type) { m_session_type = type; }
  void set_link_up(bool up) { m_link_up = up; }
  void set_features(const std::string& plugin, std::map<std::string, std::string> features) {
    vopa::rec_lock hold(m_mutex);
    m_features[plugin] = std::move(features);
  }
};

// What the host did with the sockets of the test's plug-ins, in order.
class event_log {
 public:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_events.push_back(event);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return std::exchange(m_events, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

class recording_sink final : public plugin_abi::self_counted<plugin_abi::socket_sink> {
 public:
  recording_sink(event_log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
  std::int32_t version() override { return interface_version; }
  std::int32_t closed() override { return note("closed"); }
  std::int32_t connected() override { return note("connected"); }
  std::int32_t reserved_5() override { return 0; }
  std::int32_t received(xapi_in<vopa::netbuf> data) override { return note("received " + data.get().to_string()); }
  std::int32_t command(xapi_in<vopa::netbuf> data) override { return note("command " + data.get().to_string()); }

 private:
  std::int32_t note(const std::string& what) {
    m_log.add(m_name + " " + what);
    return 0;
  }
  event_log& m_log;
  const std::string m_name;
};

// A session plug-in that keeps its send end; with null_sink it gives no
// receive end.
class socket_plugin final : public plugin_abi::self_counted<plugin_abi::session_plugin_ifc> {
 public:
  socket_plugin(event_log& log, std::string name, bool null_sink = false)
      : m_log(log), m_name(std::move(name)), m_null_sink(null_sink) {}
  std::int32_t version() override { return interface_version; }
  std::int32_t shutdown() override {
    m_log.add(m_name + " shutdown");
    return 0;
  }
  std::int32_t init() override { return 0; }
  std::int32_t set_remote_version(std::int32_t) override { return 1; }
  plugin_abi::socket_sink* create_socket(plugin_abi::socket_trans* trans) override {
    m_log.add(m_name + " create_socket");
    if (m_null_sink) return nullptr;
    send_end = vopa_abi::refc_obj<plugin_abi::socket_trans>(trans);
    return new recording_sink(m_log, m_name);
  }
  std::int32_t start() override { return 0; }

  // What the plug-in sends through its socket: 0 sent, 1 not.
  std::int32_t send(const std::string& text) {
    const vopa::netbuf data = vopa::netbuf::from_string(text);
    return send_end.get()->send(xapi_in<vopa::netbuf>(&data));
  }

  vopa_abi::refc_obj<plugin_abi::socket_trans> send_end;

 private:
  event_log& m_log;
  const std::string m_name;
  const bool m_null_sink;
};

class ProgramFixture : public pass_test::PassFixture {
 protected:
  ProgramFixture() : owner(new test_session) {
    owner->set_type(qor_tesna::session::SESSION_DESK);
    // A channel that is never started takes what the sockets send.
    owner->set_channel(vopa::object<vopa::rptSafeChannel>(
        new vopa::rptSafeChannel(false, -2, vopa::object<vopa::rptSafeChannelSink>())));
  }
  ~ProgramFixture() override {
    for (const program_ref& p : m_programs) p->clear();
  }

  // A program interface of the test's session on the test's executors.
  program_ref program_of(test_session* session) {
    static std::atomic<int> next{0};
    program_ref p(new session_program_ifc_imp(session, "program_test.s" + std::to_string(next.fetch_add(1))));
    p->plugins_executor_override = plugins.as_executor();
    p->init_executor_override = status_pool.as_executor();
    p->downloader = &downloader;
    m_programs.push_back(p);
    return p;
  }
  program_ref program() { return program_of(owner.get()); }

  // A session with the real manager, bound to a node of its own.
  vopa::object<test_session> managed_session(qor_tesna::session::session_type type) {
    static std::atomic<int> next{0};
    const std::string node = "program_test.managed" + std::to_string(next.fetch_add(1));
    vopa::object<test_session> s(new test_session(std::make_unique<qor_tesna::plugins>()));
    s->set_type(type);
    vopa::refc_obj<qor_tesna::configuration_i> config = qor_tesna::configuration_simple(node);
    config->set("this", node);
    s->init(config, {});
    return s;
  }
  static qor_tesna::plugins& manager(test_session& s) { return static_cast<qor_tesna::plugins&>(s.plugins()); }

  // Puts a plug-in into p's table as plugin_init would.
  static vopa_abi::refc_obj<socket_plugin> add_plugin(const program_ref& p, event_log& log, const std::string& name,
                                                      bool null_sink = false) {
    vopa_abi::refc_obj<socket_plugin> made(new socket_plugin(log, name, null_sink));
    vopa::rec_lock hold(p->mutex);
    p->plugin_entry(name).session_plugin = vopa_abi::refc_obj<plugin_abi::session_plugin_ifc>(made.get());
    return made;
  }

  // Public for the cases' table rows.
 public:
  vopa::object<test_session> owner;
  event_log events;

 private:
  std::vector<program_ref> m_programs;
};

}  // namespace program_test
