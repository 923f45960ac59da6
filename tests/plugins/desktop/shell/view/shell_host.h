#pragma once

// What a view runner meets of the host in a test, besides host_doubles.h:
// the session's program interface with frames, and the host's init object
// with its process-wide callbacks. Both record what they were asked, behind
// a lock, since the runner calls them from its executors while the test
// reads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/memory_frame.h"
#include "host_doubles.h"
#include "plugin_host/state_ifc_impl.h"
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

// The session's program interface over a node of the real tree, whose node
// "desktop" serves the test's settings, as host_doubles.h's fake_program;
// besides it hands out frames in memory (or none) and keeps the chat lines
// and the activity it was told.
class framing_program final : public plugin_abi::self_counted<plugin_abi::session_program_ifc> {
 public:
  struct activity {
    bool streaming, control, viewing;
  };

  framing_program(const std::string& root, std::shared_ptr<settings_map> settings)
      : m_root(root), m_settings(std::move(settings)), m_node(qor_tesna::plugin_v4::make_state_ifc(root)) {}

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
    return new settings_node(qor_tesna::plugin_v4::make_state_ifc(m_root + "." + path.str()), m_settings);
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
  const std::string m_root;
  const std::shared_ptr<settings_map> m_settings;
  const vopa_abi::refc_obj<plugin_abi::state_ifc> m_node;
  mutable std::mutex m_lock;
  std::vector<std::string> m_frame_names;
  std::map<std::string, vopa_abi::refc_obj<jorm_test::memory_frame>> m_frames;
  std::vector<std::string> m_chat;
  std::vector<activity> m_activities;
};

// The host's init object: a root of the tree (the case's own) and the
// process-wide callbacks it was asked to invoke, in order.
class recording_init final : public plugin_abi::init_ifc {
 public:
  struct invocation {
    std::string name;
    vopa::netbuf data;
  };

  explicit recording_init(const std::string& root) : m_root(qor_tesna::plugin_v4::make_state_ifc(root)) {}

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
  const vopa_abi::refc_obj<plugin_abi::state_ifc> m_root;
  mutable std::mutex m_lock;
  std::vector<invocation> m_invocations;
};

}  // namespace shell_test
