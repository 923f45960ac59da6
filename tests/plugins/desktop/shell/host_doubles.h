/*
 * Lets a test run a desktop socket in its own process: calls the socket makes are answered at once
 * with fixed or test-chosen results, and what it sends waits in queues until a take method empties
 * them. fake_program gives out a new settings_node for each non-empty path, and all of these share
 * one settings_map, so a value the test stores is seen through each of them. Ordinary state
 * operations pass through to tree nodes placed under the program's root. A test therefore needs a
 * root of its own from fresh_root, or it would meet state left by another case.
 */
#pragma once

// The host as a desktop socket meets it: its plug-in socket, the session's
// program interface and the session's node of a real state tree, each
// keeping what the plug-in did with it. The settings of the socket's node
// live in a map of the test's (the real store needs the whole program).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "json/element.h"
#include "json/typed_value.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/socket_trans.h"
#include "plugin_abi/state_ifc.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_out_string_map.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "plugin_host/state_ifc_impl.h"

namespace shell_test {

// Settings by key as text, shared by every node that serves them.
struct settings_map {
  // Guards values. It is reachable from outside because settings_node locks it directly when it
  // erases a key.
  std::mutex mutex;
  std::map<std::string, std::string> values;

  void set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> hold(mutex);
    values[key] = value;
  }
  // Leaves out untouched and returns false when the key is absent, so a caller can tell a missing
  // setting from one stored as empty text.
  bool get(const std::string& key, std::string& out) {
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = values.find(key);
    if (found == values.end()) return false;
    out = found->second;
    return true;
  }
};

// A node of the real state tree whose settings operations answer from a
// settings_map; everything else goes to the tree.
class settings_node final : public plugin_abi::self_counted<plugin_abi::state_ifc> {
 public:
  settings_node(plugin_abi::state_ifc* node, std::shared_ptr<settings_map> settings)
      : m_node(node), m_settings(std::move(settings)) {}

  std::int32_t version() override { return interface_version; }
  // The child comes straight from the tree and is not wrapped, so settings calls made on it do not
  // reach the map.
  plugin_abi::state_ifc* get_state_ifc(key_view path) override { return m_node->get_state_ifc(path); }
  // The tree node is cloned but the map is shared: a setting written through the clone is read
  // back through the original.
  plugin_abi::state_ifc* clone() override { return new settings_node(m_node->clone(), m_settings); }
  std::int32_t state_set(key_view key, element_in value, bool unused) override {
    return m_node->state_set(key, value, unused);
  }
  std::int32_t state_get(key_view key, element_out value) override { return m_node->state_get(key, value); }
  std::int32_t state_get_size(key_view key) override { return m_node->state_get_size(key); }
  std::int32_t state_del(key_view key) override { return m_node->state_del(key); }
  std::int32_t state_notify_manage(key_view key, plugin_abi::state_notify_ifc* watcher, bool add,
                                   bool initial) override {
    return m_node->state_notify_manage(key, watcher, add, initial);
  }
  std::int32_t state_callback_manage_v1(key_view key, plugin_abi::state_callback_ifc* handler, bool add) override {
    return m_node->state_callback_manage_v1(key, handler, add);
  }
  void state_callback_invoke_v1(key_view key, element_in value, const element_fut& result) override {
    m_node->state_callback_invoke_v1(key, value, result);
  }
  std::int32_t state_callback_manage(key_view key, plugin_abi::state_callback_ifc* handler, bool add,
                                     bool wildcard) override {
    return m_node->state_callback_manage(key, handler, add, wildcard);
  }
  // There is nothing to load, since the map is usable from construction.
  std::int32_t state_settings_init() override { return 0; }
  // The key is looked up exactly as the caller passes it, without the node's path added, so a test
  // has to store the full key, such as "desktop.stream". An absent key gives 2 and leaves value
  // unassigned; the origin arguments are ignored.
  std::int32_t state_settings_get_str(key_view key, xapi_out<std::string> value, origin_in,
                                      origin_out) override {
    std::string text;
    if (!m_settings->get(key.str(), text)) return 2;
    value.assign(text);
    return 0;
  }
  std::int32_t state_settings_set_str(key_view key, xapi_in<std::string> value, origin_in) override {
    m_settings->set(key.str(), value.str());
    return 0;
  }
  std::int32_t state_settings_get(key_view key, element_out value, origin_in, origin_out) override {
    std::string text;
    if (!m_settings->get(key.str(), text)) return 2;
    // The map keeps only text, so the element is encoded from a std::string whatever type was
    // given to state_settings_set.
    value.set(qorjson::encode(text));
    return 0;
  }
  std::int32_t state_settings_set(key_view key, element_in value, origin_in) override {
    const qorjson::element given = value.make();
    std::string text;
    // Reduces the element to text, the one form the map holds; its original type is not kept.
    qorjson::simplify(&given, text);
    m_settings->set(key.str(), text);
    return 0;
  }
  std::int32_t state_settings_erase(key_view key, origin_in) override {
    // Takes the map's own mutex because settings_map has no erase method. The count erased is 1 or
    // 0, which becomes status 0 or the same 2 that a failed read gives.
    std::lock_guard<std::mutex> hold(m_settings->mutex);
    return m_settings->values.erase(key.str()) ? 0 : 2;
  }
  void state_callback_invoke(key_view key, element_in value, const element_fut& result, bool fallback) override {
    m_node->state_callback_invoke(key, value, result, fallback);
  }

 private:
  const vopa_abi::refc_obj<plugin_abi::state_ifc> m_node;
  const std::shared_ptr<settings_map> m_settings;
};

// The host's plug-in socket: keeps every buffer sent; its version and its
// backlog figure are the test's.
class fake_transport final : public plugin_abi::self_counted<plugin_abi::socket_trans> {
 public:
  // Read afresh on each call, so a new answer_version takes effect even after the socket is open.
  std::int32_t version() override { return answer_version.load(); }
  std::int32_t send(xapi_in<vopa::netbuf> data) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    // The buffer is recorded before the result is chosen, so take() also returns buffers whose
    // send was answered with an error.
    m_sent.push_back(data.get());
    return send_result.load();
  }
  // The backlog slot of contract version 2 (an override once the contract
  // has it).
  std::int64_t unsent_bytes() { return backlog.load(); }

  // Moves the buffers out in the order sent and leaves the queue empty, so each buffer is handed
  // out once.
  std::vector<vopa::netbuf> take() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return std::exchange(m_sent, {});
  }

  // Atomic, so a test can change these while another thread is inside a call.
  std::atomic<std::int32_t> answer_version{1};
  std::atomic<std::int32_t> send_result{0};
  std::atomic<std::int64_t> backlog{0};

 private:
  std::mutex m_mutex;
  std::vector<vopa::netbuf> m_sent;
};

// The session's program interface over a node of the real tree; the node
// "desktop" below it serves the test's settings.
class fake_program final : public plugin_abi::self_counted<plugin_abi::session_program_ifc> {
 public:
  using line = std::map<std::string, std::string>;

  fake_program(const std::string& root, bool client, std::shared_ptr<settings_map> settings)
      : root(root),
        m_client(client),
        m_settings(std::move(settings)),
        m_session(qor_tesna::plugin_v4::make_state_ifc(root)) {}

  std::int32_t version() override { return interface_version; }
  // An empty path gives the session's own node, which is not wrapped and so does not use the map.
  // Otherwise the path is appended to the root: with root "shell_test0", "desktop" becomes
  // "shell_test0.desktop".
  plugin_abi::state_ifc* get_state(xapi_in<std::string> path) override {
    const std::string below = path.str();
    if (below.empty()) return m_session.get_or_null();
    return new settings_node(qor_tesna::plugin_v4::make_state_ifc(root + "." + below), m_settings);
  }
  std::int32_t callback_manage(xapi_in<std::string> name, plugin_abi::callback_ifc* callback,
                               bool register_it) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (register_it) {
      // A second registration under a taken name is refused with 1 and the first callback stays in
      // place.
      if (m_callbacks.count(name.str())) return 1;
      m_callbacks[name.str()] = vopa_abi::refc_obj<plugin_abi::callback_ifc>(callback);
      return 0;
    }
    // Removal goes by name alone and ignores the callback argument; an unknown name gives 1.
    return m_callbacks.erase(name.str()) ? 0 : 1;
  }
  // Only records the call. A callback registered under the same name is not run; a test that wants
  // it run fetches it with callback_of.
  std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_invoked.emplace_back(name.str(), data.get());
    return 0;
  }
  std::int32_t connect_socket(const char*, std::int32_t) override { return 1; }
  std::int32_t reserved_7() override { return 0; }
  // Derived from the same flag as is_desk, so exactly one of the two answers 1.
  std::int32_t is_client() override { return m_client ? 1 : 0; }
  std::int32_t is_desk() override { return m_client ? 0 : 1; }
  std::int32_t reserved_10(xapi_out<std::string> text) override {
    text.clear();
    return 0;
  }
  // Queued apart from the buffers of fake_transport, which lets a reader tell the session channel
  // from the plug-in socket.
  std::int32_t send_session_data(xapi_in<vopa::netbuf> data) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_session_data.push_back(data.get());
    return 0;
  }
  vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string>, const vopa_abi::Size&,
                                         vopa_abi::input_event_ifc*) override {
    return nullptr;
  }
  std::int32_t file_select(xapi_in<string_map>, xapi_out<string_map>) override { return 0; }
  std::int32_t chat_line(xapi_in<string_map> entry) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_chat.push_back(entry.make());
    return 0;
  }
  std::int32_t set_activity(bool streaming, bool control, bool viewing) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    // One fixed position per flag, with a dash for false: streaming and viewing without control
    // gives "s-v".
    m_activity.push_back(std::string(streaming ? "s" : "-") + (control ? "c" : "-") + (viewing ? "v" : "-"));
    return 0;
  }
  std::int32_t get_instance_path(xapi_out<std::string> path) override {
    path.assign("/nonexistent/instance");
    return 0;
  }
  // Counts the attempt and refuses it with 1, leaving the output text unset.
  std::int32_t connect_file_save(xapi_in<std::string>, xapi_out<std::string>) override {
    file_writes.fetch_add(1);
    return 1;
  }
  std::int32_t connect_file_clear() override {
    file_clears.fetch_add(1);
    return 0;
  }
  void socket_enable(const char*, std::int32_t) override {}

  std::vector<vopa::netbuf> take_session_data() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return std::exchange(m_session_data, {});
  }
  std::vector<line> take_chat() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return std::exchange(m_chat, {});
  }
  std::vector<std::string> take_activity() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return std::exchange(m_activity, {});
  }
  std::vector<std::pair<std::string, vopa::netbuf>> take_invoked() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return std::exchange(m_invoked, {});
  }
  bool has_callback(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_callbacks.count(name) != 0;
  }
  // Returns a copy of the handle, empty when the name is unknown. The lock is released on return,
  // so the caller can run the callback even if it calls back into this object; m_mutex is not
  // recursive and would otherwise deadlock.
  vopa_abi::refc_obj<plugin_abi::callback_ifc> callback_of(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = m_callbacks.find(name);
    return found == m_callbacks.end() ? vopa_abi::refc_obj<plugin_abi::callback_ifc>() : found->second;
  }

  const std::string root;
  std::atomic<int> file_writes{0};
  std::atomic<int> file_clears{0};

 private:
  const bool m_client;
  const std::shared_ptr<settings_map> m_settings;
  const vopa_abi::refc_obj<plugin_abi::state_ifc> m_session;
  // Guards the containers below; the file counters are atomic and do without it.
  std::mutex m_mutex;
  std::map<std::string, vopa_abi::refc_obj<plugin_abi::callback_ifc>> m_callbacks;
  std::vector<std::pair<std::string, vopa::netbuf>> m_invoked;
  std::vector<vopa::netbuf> m_session_data;
  std::vector<line> m_chat;
  std::vector<std::string> m_activity;
};

// A fresh root of the process's one state document for each case.
inline std::string fresh_root() {
  // A static in an inline function is one object for the whole program, so test files linked
  // together cannot draw the same number. The value before the increment is used: "shell_test0",
  // then "shell_test1".
  static std::atomic<int> counter{0};
  return "shell_test" + std::to_string(counter.fetch_add(1));
}

}  // namespace shell_test
