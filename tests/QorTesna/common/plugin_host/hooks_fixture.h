#pragma once

// What the upload hooks meet in a test: a desk session whose message
// service is a real named-message endpoint over an in-memory transport (the
// test reads what reached the relay), a program interface that keeps the
// callback table and hands out a node of the state tree, and a relative
// clock that moves only when told.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/element.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_out_string_map.h"
#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "quiet_session.h"
#include "relay/memory_transport.h"
#include "session/session.h"
#include "state_handler_double.h"
#include "support/held_clock.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/named_message.h"
#include "vopa-conn-qortesna/rpt_msg.h"

namespace qor_hooks_test {

// A desk session with nothing but its message service.
class message_session : public host_test::quiet_session {
 public:
  void set_message_service(vopa::object<vopa::rptMsg> service) {
    vopa::rec_lock lock(m_mutex);
    m_msg = std::move(service);
  }};

// The relay's end of the message service: ignores what it receives.
struct quiet_msg_sink : vopa::rptMsgSink {
  void broken() override {}
  void message(vopa::object<vopa::rptMsg>, std::string, vopa::netbuf&) override {}
};

// The callback table of a program interface and its session node; the
// other operations are not used by the hooks.
class program_double final : public plugin_abi::self_counted<plugin_abi::session_program_ifc> {
 public:
  explicit program_double(plugin_abi::state_ifc* node) : m_node(node) {}

  std::int32_t version() override { return interface_version; }
  plugin_abi::state_ifc* get_state(xapi_in<std::string>) override { return m_node.ifc.get(); }
  std::int32_t callback_manage(xapi_in<std::string> name, plugin_abi::callback_ifc* callback,
                               bool register_it) override {
    auto& list = callbacks[name.str()];
    for (auto at = list.begin(); at != list.end(); ++at) {
      if (at->get() != callback) continue;
      if (register_it) return 1;
      list.erase(at);
      return 0;
    }
    if (!register_it) return 1;
    list.emplace_back(callback);
    return 0;
  }
  std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    const auto list = callbacks[name.str()];
    for (const auto& callback : list) callback->callback(name, data);
    return 0;
  }
  std::int32_t connect_socket(const char*, std::int32_t) override { return 1; }
  std::int32_t reserved_7() override { return 0; }
  std::int32_t is_client() override { return 0; }
  std::int32_t is_desk() override { return 1; }
  std::int32_t reserved_10(xapi_out<std::string>) override { return 0; }
  std::int32_t send_session_data(xapi_in<vopa::netbuf>) override { return 1; }
  vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string>, const vopa_abi::Size&,
                                         vopa_abi::input_event_ifc*) override {
    return nullptr;
  }
  std::int32_t file_select(xapi_in<string_map>, xapi_out<string_map>) override { return 0; }
  std::int32_t chat_line(xapi_in<string_map>) override { return 0; }
  std::int32_t set_activity(bool, bool, bool) override { return 0; }
  std::int32_t get_instance_path(xapi_out<std::string>) override { return 0; }
  std::int32_t connect_file_save(xapi_in<std::string>, xapi_out<std::string>) override { return 1; }
  std::int32_t connect_file_clear() override { return 0; }
  void socket_enable(const char*, std::int32_t) override {}

  std::map<std::string, std::vector<vopa_abi::refc_obj<plugin_abi::callback_ifc>>> callbacks;

 private:
  plugin::state m_node;
};

class HooksFixture : public testing::Test {
 protected:
  HooksFixture() {
    lower->set_sink(service);
    service->start(lower);
    session->set_message_service(service);
    node.state_callback_add("message.async", handler());
  }
  ~HooksFixture() override {
    node.state_callback_del("message.async", handler());
    service->stop();
  }

  vopa_abi::refc_obj<plugin_abi::state_callback_ifc> handler() {
    return vopa_abi::refc_obj<plugin_abi::state_callback_ifc>(told.get());
  }
  void advance(long long ms) { clock.advance(ms); }

  // Runs a callback of the program interface's table.
  void invoke(const std::string& name, const vopa::netbuf& data) {
    program->callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&data));
  }

  // The messages the relay received, decoded.
  std::vector<vopa::named_message> messages() {
    std::vector<vopa::named_message> found;
    for (const std::string& bytes : lower->sent())
      found.push_back(vopa::named_message::decode(vopa::netbuf::from_string(bytes)));
    return found;
  }
  std::vector<std::string> message_names() {
    std::vector<std::string> names;
    for (const auto& message : messages()) names.push_back(message.name);
    return names;
  }

  // The "text" of every "message.async" the session's node was asked for.
  std::vector<std::string> async_texts() { return *shown; }

  // First in, last out: every part of the fixture sees the held clock.
  qor_test::held_clock clock{1000};
  log_capture log;
  vopa::object<message_session> session{new message_session};
  vopa::object<quiet_msg_sink> relay_end{new quiet_msg_sink};
  vopa::object<vopa::rptMsg> service{new vopa::rptMsg(relay_end)};
  vopa::object<vopa_test::memory_transport> lower{new vopa_test::memory_transport};
  plugin::state node{qor_tesna::plugin_v4::make_state_ifc("hooks_test." + std::to_string(next_node()))};
  vopa_abi::refc_obj<program_double> program{new program_double(node.ifc.get())};
  std::shared_ptr<std::atomic<int>> told_gone = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::string>> shown = std::make_shared<std::vector<std::string>>();
  vopa_abi::refc_obj<qor_test::state_handler_double> told{new qor_test::state_handler_double(
      told_gone, [texts = shown](const std::string&, const qorjson::element& value,
                                 const xapi_fut<qorjson::element>& result) {
        std::string text;
        qorjson::element copy = value;
        qorjson::simplify(&copy["text"], text);
        texts->push_back(text);
        result.set(qorjson::element());
        return 0;
      })};

 private:
  static int next_node() {
    static std::atomic<int> counter{0};
    return counter.fetch_add(1);
  }
};

// The record buffer of a "rec" message: the one value for a new record,
// the value above the number for a resent one.
inline vopa::netbuf record_of(const vopa::named_message& message, unsigned int* resent_number = nullptr) {
  vopa::netbuf arguments = message.arguments;
  vopa::netbuf record;
  vopa::vopa_packet<vopa::netbuf>::pop(arguments, record);
  if (resent_number) vopa::vopa_packet<unsigned int>::pop(arguments, *resent_number);
  EXPECT_TRUE(arguments.empty());
  return record;
}

}  // namespace qor_hooks_test
