#pragma once

// What a runner of the desktop shell meets of the host in a test: a state
// tree in memory (values, call handlers, the user's settings), the session's
// program interface (frames, chat lines, activity), the plug-in socket's
// send end and the host's init object (root node, process-wide callbacks).
// Every part records what it was asked, behind one lock each, since the
// runners call them from their executors while the test reads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/memory_frame.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/init_ifc.h"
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

namespace shell_test {

// The tree: values and handlers by full dotted path, settings by key.
class memory_tree {
 public:
  struct handler_entry {
    vopa_abi::refc_obj<plugin_abi::state_callback_ifc> handler;
    std::string key;  // as registered, relative to its node
  };

  static std::string join(const std::string& prefix, const std::string& key) {
    if (prefix.empty()) return key;
    if (key.empty()) return prefix;
    return prefix + "." + key;
  }

  void set(const std::string& path, const qorjson::element& value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values[path] = value;
  }
  bool get(const std::string& path, qorjson::element& out) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto at = m_values.find(path);
    if (at == m_values.end()) return false;
    out = at->second;
    return true;
  }
  bool has(const std::string& path) const {
    qorjson::element ignored;
    return get(path, ignored);
  }
  // The value as JSON text; "" when absent.
  std::string json(const std::string& path) const {
    qorjson::element value;
    return get(path, value) ? value.to_javascript() : std::string();
  }
  void del(const std::string& path) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.erase(path);
  }
  bool manage(const std::string& path, plugin_abi::state_callback_ifc* handler, const std::string& key, bool add) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto at = m_handlers.find(path);
    if (!add) {
      if (at == m_handlers.end() || at->second.handler.get_or_null() != handler) return false;
      m_handlers.erase(at);
      return true;
    }
    if (at != m_handlers.end()) return false;
    m_handlers[path] = {vopa_abi::refc_obj<plugin_abi::state_callback_ifc>(handler), key};
    return true;
  }
  bool handled(const std::string& path) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_handlers.count(path) > 0;
  }
  // The handler's answer, or the failure "no handler"; never under the lock.
  void invoke(const std::string& path, xapi_in<qorjson::element> value, const xapi_fut<qorjson::element>& result) {
    handler_entry entry;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      const auto at = m_handlers.find(path);
      if (at != m_handlers.end()) entry = at->second;
    }
    if (!entry.handler) {
      result.set_exception("no handler");
      return;
    }
    entry.handler->state_callback(xapi_in<std::string>(&entry.key), value, result);
  }
  // Lets every handler go (their owners' references stay).
  void drop_handlers() {
    std::map<std::string, handler_entry> gone;
    std::lock_guard<std::mutex> hold(m_lock);
    gone.swap(m_handlers);
  }

  void set_setting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_settings[key] = value;
  }
  bool setting(const std::string& key, std::string& out) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto at = m_settings.find(key);
    if (at == m_settings.end()) return false;
    out = at->second;
    return true;
  }

 private:
  mutable std::mutex m_lock;
  std::map<std::string, qorjson::element> m_values;
  std::map<std::string, handler_entry> m_handlers;
  std::map<std::string, std::string> m_settings;
};

// A node of the memory tree.
class memory_node final : public plugin_abi::self_counted<plugin_abi::state_ifc> {
 public:
  memory_node(std::shared_ptr<memory_tree> tree, std::string path) : m_tree(std::move(tree)), m_path(std::move(path)) {}

  std::int32_t version() override { return interface_version; }
  state_ifc* get_state_ifc(key_view path) override { return new memory_node(m_tree, full(path)); }
  state_ifc* clone() override { return new memory_node(m_tree, m_path); }
  std::int32_t state_set(key_view key, element_in value, bool) override {
    m_tree->set(full(key), value.make());
    return 0;
  }
  std::int32_t state_get(key_view key, element_out out) override {
    qorjson::element value;
    if (!m_tree->get(full(key), value)) return 1;
    out.set(value);
    return 0;
  }
  std::int32_t state_get_size(key_view key) override {
    qorjson::element value;
    if (!m_tree->get(full(key), value)) return 0;
    if (const auto* object = value.c_object()) return static_cast<std::int32_t>(object->size());
    if (const auto* array = value.c_array()) return static_cast<std::int32_t>(array->size());
    return 0;
  }
  std::int32_t state_del(key_view key) override {
    m_tree->del(full(key));
    return 0;
  }
  std::int32_t state_notify_manage(key_view, plugin_abi::state_notify_ifc*, bool, bool) override { return 0; }
  std::int32_t state_callback_manage_v1(key_view key, plugin_abi::state_callback_ifc* handler, bool add) override {
    return state_callback_manage(key, handler, add, false);
  }
  void state_callback_invoke_v1(key_view key, element_in value, const element_fut& result) override {
    state_callback_invoke(key, value, result, true);
  }
  std::int32_t state_callback_manage(key_view key, plugin_abi::state_callback_ifc* handler, bool add,
                                     bool) override {
    return m_tree->manage(full(key), handler, key.str(), add) ? 0 : 1;
  }
  std::int32_t state_settings_init() override { return 0; }
  std::int32_t state_settings_get_str(key_view key, xapi_out<std::string> value, origin_in,
                                      origin_out found) override {
    std::string text;
    if (!m_tree->setting(key.str(), text)) return 2;
    value.assign(text);
    found.set(plugin_abi::RunningSession);
    return 0;
  }
  std::int32_t state_settings_set_str(key_view key, xapi_in<std::string> value, origin_in) override {
    m_tree->set_setting(key.str(), value.str());
    return 0;
  }
  std::int32_t state_settings_get(key_view, element_out, origin_in, origin_out) override { return 2; }
  std::int32_t state_settings_set(key_view, element_in, origin_in) override { return 2; }
  std::int32_t state_settings_erase(key_view, origin_in) override { return 2; }
  void state_callback_invoke(key_view key, element_in value, const element_fut& result, bool) override {
    m_tree->invoke(full(key), value, result);
  }

 private:
  std::string full(key_view key) const { return memory_tree::join(m_path, key.str()); }

  const std::shared_ptr<memory_tree> m_tree;
  const std::string m_path;
};

// The plug-in socket's send end: keeps what was sent.
class recording_trans final : public plugin_abi::self_counted<plugin_abi::socket_trans> {
 public:
  std::int32_t version() override { return interface_version; }
  std::int32_t send(xapi_in<vopa::netbuf> data) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sent.push_back(data.get());
    return 0;
  }
  // Everything counts as taken by the peer at once.
  std::int64_t unsent_bytes() override { return 0; }
  std::vector<vopa::netbuf> sent() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sent;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<vopa::netbuf> m_sent;
};

// The session's program interface: its node "session" of the tree, frames
// in memory (or none), the chat lines and the activity it was told.
class recording_program final : public plugin_abi::self_counted<plugin_abi::session_program_ifc> {
 public:
  struct activity {
    bool streaming, control, viewing;
  };

  explicit recording_program(std::shared_ptr<memory_tree> tree)
      : m_tree(tree), m_node(new memory_node(tree, "session")) {}

  // Frames are given until this is false.
  bool give_frames = true;

  std::vector<std::string> frame_names() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_frame_names;
  }
  // The newest frame given under the name; null when none.
  jorm_test::memory_frame* frame(const std::string& name) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto at = m_frames.find(name);
    return at == m_frames.end() ? nullptr : at->second.get_or_null();
  }
  std::vector<std::string> chat_texts() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_chat;
  }
  std::vector<activity> activities() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_activities;
  }

  std::int32_t version() override { return interface_version; }
  plugin_abi::state_ifc* get_state(xapi_in<std::string> path) override {
    if (path.str().empty()) return m_node.get();
    return new memory_node(m_tree, memory_tree::join("session", path.str()));
  }
  std::int32_t callback_manage(xapi_in<std::string>, plugin_abi::callback_ifc*, bool) override { return 0; }
  std::int32_t callback_invoke(xapi_in<std::string>, xapi_in<vopa::netbuf>) override { return 0; }
  std::int32_t connect_socket(const char*, std::int32_t) override { return 1; }
  std::int32_t reserved_7() override { return 0; }
  std::int32_t is_client() override { return 0; }
  std::int32_t is_desk() override { return 1; }
  std::int32_t reserved_10(xapi_out<std::string>) override { return 0; }
  std::int32_t send_session_data(xapi_in<vopa::netbuf>) override { return 0; }
  vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string> name, const vopa_abi::Size& size,
                                         vopa_abi::input_event_ifc*) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_frame_names.push_back(name.str());
    if (!give_frames) return nullptr;
    vopa_abi::refc_obj<jorm_test::memory_frame> made(new jorm_test::memory_frame(size.width, size.height));
    m_frames[name.str()] = made;
    return made.get();
  }
  std::int32_t file_select(xapi_in<string_map>, xapi_out<string_map>) override { return 0; }
  std::int32_t chat_line(xapi_in<string_map> line) override {
    const string_map copy = line.make();
    const auto text = copy.find("text");
    std::lock_guard<std::mutex> hold(m_lock);
    m_chat.push_back(text == copy.end() ? std::string() : text->second);
    return 0;
  }
  std::int32_t set_activity(bool streaming, bool control, bool viewing) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_activities.push_back({streaming, control, viewing});
    return 0;
  }
  std::int32_t get_instance_path(xapi_out<std::string>) override { return 0; }
  std::int32_t connect_file_save(xapi_in<std::string>, xapi_out<std::string>) override { return 1; }
  std::int32_t connect_file_clear() override { return 0; }
  void socket_enable(const char*, std::int32_t) override {}

 private:
  const std::shared_ptr<memory_tree> m_tree;
  const vopa_abi::refc_obj<memory_node> m_node;
  mutable std::mutex m_lock;
  std::vector<std::string> m_frame_names;
  std::map<std::string, vopa_abi::refc_obj<jorm_test::memory_frame>> m_frames;
  std::vector<std::string> m_chat;
  std::vector<activity> m_activities;
};

// The host's init object: the tree's root and the process-wide callbacks
// it was asked to invoke, in order.
class recording_init final : public plugin_abi::init_ifc {
 public:
  struct invocation {
    std::string name;
    vopa::netbuf data;
  };

  explicit recording_init(std::shared_ptr<memory_tree> tree) : m_root(new memory_node(std::move(tree), "")) {}

  std::vector<invocation> invocations() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_invocations;
  }

  std::int32_t version() override { return interface_version; }
  vopa_api_t* get_api() override { return nullptr; }
  std::int32_t reserved_2() override { return 0; }
  std::int32_t translate(const char*, const char*, std::intptr_t, text_fn, void*) override { return 1; }
  std::int32_t reserved_4() override { return 1; }
  plugin_abi::state_ifc* get_state() override { return m_root.get(); }
  std::int32_t reserved_6() override { return 1; }
  std::int32_t translate_args(const char*, const char*, xapi_in<std::map<std::string, std::string>>,
                              std::intptr_t, text_fn, void*) override {
    return 1;
  }
  std::int32_t register_plugin(const char*, create_fn, info_fn) override { return 0; }
  std::int32_t callback_manage(xapi_in<std::string>, plugin_abi::callback_ifc*, bool) override { return 0; }
  std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_invocations.push_back({name.str(), data.get()});
    return 0;
  }
  void register_counter(const char*, vopa::atomic*) override {}

 private:
  const vopa_abi::refc_obj<memory_node> m_root;
  mutable std::mutex m_lock;
  std::vector<invocation> m_invocations;
};

}  // namespace shell_test
