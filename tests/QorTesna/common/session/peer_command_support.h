/*
 * Provides a session whose calls to its plug-in manager can be read back as lines of text, along
 * with builders for the packets to feed it. make_session joins a recording manager to a controller
 * that opens up the protected command handling; a test then runs commands on the session and
 * compares calls() with the lines it expects. Both the log and the session fields read here under
 * a lock may be touched by another thread when a command is scheduled instead of run directly.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/post_job.h"
#include "runtime/runtime_hooks.h"
#include "session/plugins_i.h"
#include "session_test_support.h"
#include "support/wait_until.h"

namespace qor_peer_test {

// A plug-in manager that writes down what the session hands it.
class recording_plugins : public qor_tesna::plugins_i {
 public:
  // Writes no line, like query_server_plugins below, so neither call shows up in calls().
  void init(qor_tesna::session*, bool) override {}
  void clear() override { note("clear"); }
  void reconnecting_session() override { note("reconnecting_session"); }
  void connected() override { note("connected"); }
  void received_channel(int sub_channel, const vopa::netbuf& data) override {
    note("channel " + std::to_string(sub_channel) + " " + data.to_string());
  }
  // A chat line carries a packed string map. It is unpacked from a copy because data is const, and
  // a field the map lacks prints as empty text. With tag a, send 1 and text hi the line is
  // "chat.append a 1 hi".
  int invoke_callback(const char* name, const vopa::netbuf& data) const override {
    std::string line = name;
    if (line == "chat.append") {
      vopa::netbuf copy = data;
      std::map<std::string, std::string> fields;
      vopa::vopa_packet<std::map<std::string, std::string>>::pop(copy, fields);
      line += " " + fields["tag"] + " " + fields["send"] + " " + fields["text"];
    }
    note(line);
    return 0;
  }
  void forward_to_sysinfo_init(const std::string& c) override { note("sysinfo_init " + c); }
  void forward_to_sysinfo(const std::string& c) override { note("sysinfo " + c); }
  void forward_to_deskop(const std::string& c) override { note("desktop " + c); }
  void plugins_handle_message(const std::string& t) override { note("handshake " + t); }
  void query_server_plugins() override {}
  void plugins_prepare_download(const vopa::refc_obj<qor_tesna::plugin_def>& def) override {
    note("prepare_download " + def->full_name() + " " + std::to_string(def->download_result) +
         (def->download_resumed ? " resumed" : ""));
  }
  std::vector<std::map<std::string, std::string>>& catalogue() override { return m_catalogue; }

  // Returns a copy taken under the lock, so a test can look through it while the session goes on
  // adding lines.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  void note(const std::string& line) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
  }
  // Mutable, as is the log, because invoke_callback is const and still has to write its line.
  mutable std::mutex m_mutex;
  mutable std::vector<std::string> m_calls;
  std::vector<std::map<std::string, std::string>> m_catalogue;
};

// A recording controller of a fixed type that lets the test run commands.
class peer_controller : public qor_session_test::recording_controller {
 public:
  using recording_controller::recording_controller;
  using session::handle_command;
  using session::schedule_handle_command;
  // Sets the fields directly, with no login or connection needed, and marks the callback as
  // attached along with the type.
  void set_type(session_type type) {
    m_session_type = type;
    m_callback_attached = true;
  }
  std::int64_t connect_time() {
    vopa::rec_lock lock(m_mutex);
    return m_connect_time;
  }
  void set_connect_time(std::int64_t seconds) {
    vopa::rec_lock lock(m_mutex);
    m_connect_time = seconds;
  }
  bool link_up() const { return m_link_up; }
  std::string peer_version() {
    vopa::rec_lock lock(m_mutex);
    return m_peer_version;
  }
};

// The session owns the manager; plugins only points at it, so use it no longer than the session
// lives.
struct made_session {
  vopa::object<peer_controller> session;
  recording_plugins* plugins = nullptr;
};

// The pointer is taken before the manager is moved into the controller, as the unique_ptr is empty
// afterwards. The type is set after init, on a controller that already has its configuration.
inline made_session make_session(qor_tesna::session::session_type type) {
  qor_session_test::started();
  made_session made;
  auto plugins = std::make_unique<recording_plugins>();
  made.plugins = plugins.get();
  made.session = vopa::object<peer_controller>(new peer_controller(std::move(plugins)));
  made.session->init(qor_session_test::fresh_config(), {});
  made.session->set_type(type);
  return made;
}

// A string map as a vopa_packet, optionally after other bytes.
inline std::string map_packet(const std::map<std::string, std::string>& entries,
                              const std::string& head = "") {
  // The map is appended behind head, whose bytes stay unchanged in front.
  std::string bytes = head;
  vopa::vopa_packet<std::map<std::string, std::string>>::push(bytes, entries);
  return bytes;
}

// Strings pushed in order, as a packet.
inline std::string strings_packet(const std::vector<std::string>& values) {
  // Each string is pushed separately with no element count added here, so an empty list gives an
  // empty buffer.
  std::string bytes;
  for (const std::string& v : values) vopa::vopa_packet<std::string>::push(bytes, v);
  return bytes;
}

}  // namespace qor_peer_test
