#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config_init/builtin_info.h"
#include "config_init/tesna_version.h"
#include "host_hooks/chat_plugin_seam.h"
#include "host_hooks/host_hooks.h"
#include "host_runtime.h"
#include "json/element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "plugin_host/connect_settings.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/root_state.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "tls/log_capture.h"

namespace {

using strings = std::vector<std::string>;

// What the chat plug-in's registration, the last step of the start-up,
// found in place.
strings& seam_calls() {
  static strings calls;
  return calls;
}

// The JSON text at key of the root node, or "missing".
std::string root_text(const std::string& key) {
  qorjson::element value;
  const std::int32_t found = plugin::get_root_state()->state_get(
      xapi_in<std::string>(&key), xapi_out<qorjson::element>(&value));
  return found == 0 ? value.to_javascript() : "missing";
}

// A setting read through the root node: the slot's result, the text and
// the origin that served it.
std::string root_setting(const std::string& key) {
  const plugin_abi::settings_origin asked = plugin_abi::DefaultValue;
  plugin_abi::settings_origin found = asked;
  std::string text;
  const std::int32_t result = plugin::get_root_state()->state_settings_get_str(
      xapi_in<std::string>(&key), xapi_out<std::string>(&text),
      xapi_in<plugin_abi::settings_origin>(&asked), xapi_out<plugin_abi::settings_origin>(&found));
  return std::to_string(result) + " " + text + "@" + std::to_string(found);
}

// The owners whose schemas the start-up registered, in order.
strings& registration_order() {
  static strings owners;
  return owners;
}

// Starts the host once per process, as the application's start-up does;
// every case sees the same started host.
void start_host() {
  static std::once_flag once;
  std::call_once(once, [] {
    qor_tesna::plugin_v4::chat_plugin_registration() = [] {
      // The chat plug-in comes last and finds the init object, the root,
      // and the built-in components' settings registered.
      seam_calls().push_back(std::string("chat ") + (plugin_abi::g_init_ifc ? "init" : "null") + " " +
                             (root_text("versions.main") == "missing" ? "no versions" : "versions") + " " +
                             root_setting("customization.disable_signup"));
    };
    log_capture log;
    qor_tesna::plugin_def::startup(&host_runtime(), true);
    // Each component once, in the order its items were checked.
    for (const std::string& line : log.matching("add_schema: checking ")) {
      const std::string owner = line.substr(line.rfind(' ') + 1, line.find('.') - line.rfind(' ') - 1);
      if (registration_order().empty() || registration_order().back() != owner)
        registration_order().push_back(owner);
    }
  });
}

// The settings storage in temporary folders and the keychain in memory
// while the start-up reads the stored connect options.
class HostStartUp : public testing::Test {
 protected:
  void SetUp() override { start_host(); }

  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
};

// The settings store starts over the document's root before the root
// node's settings and the built-in components' schemas, so the root reads
// the components' defaults by the time the chat plug-in registers.
TEST_F(HostStartUp, MakesTheProcessObjectsAndStartsTheSettingsFirst) {
  ASSERT_NE(plugin_abi::g_init_ifc, nullptr);
  EXPECT_EQ(plugin_abi::g_init_ifc->get_api(), &host_runtime());
  EXPECT_EQ(plugin::get_root_state(), plugin_abi::g_init_ifc->get_state());
  EXPECT_NE(qor_tesna::plugin_def::g_plugins_mtx, nullptr);
  EXPECT_TRUE(qor_tesna::plugin_def::g_use_installed_plugins_only);
  EXPECT_EQ(seam_calls(), (strings{"chat init versions 0 false@0"}));
  EXPECT_EQ(registration_order(), (strings{"main", "customization"}));
  const strings table = {"settings.defaults.", "config.conf_ini.", "", "", "Qor Tesna\\", "Qor Tesna\\",
                         "config.app_on.", "", ""};
  const auto document = qor_tesna::configuration_simple("");
  EXPECT_EQ(document->get_vector("settings.paths"), table);
  EXPECT_EQ(document->get_vector("config.settings.paths"), table);
  EXPECT_EQ(root_setting("main.first_session_view"), "0 0@0");
  EXPECT_NE(root_text("settings.schema.main.language"), "missing");
  EXPECT_EQ(root_text("settings.schema.customization.disable_signup.readonly"), "1");
}

// The four host counters are readable through the init object; only the
// state tree's counts anything yet (the root at least).
TEST_F(HostStartUp, RegistersTheHostCounters) {
  const qorjson::element counters = qor_tesna::plugin_v4::collect_counters(plugin_abi::g_init_ifc);
  for (const char* name : {"state_ifc_count", "session_program_ifc_count", "socket_trans_ifc_count",
                           "plugin_prepare_count"}) {
    SCOPED_TRACE(name);
    const qorjson::element* value = counters.c_get(name);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(value->c_number(), nullptr);
    if (std::string(name) == "state_ifc_count")
      EXPECT_GE(*value->c_number(), 1);
    else
      EXPECT_EQ(*value->c_number(), 0);
  }
}

// "versions.main" is the build's identity (it replaces the "main"
// component's own info); the components' features are published, empty.
TEST_F(HostStartUp, PublishesTheBuiltInComponents) {
  qorjson::element expected;
  for (const auto* row = qor_tesna::version_info(); row->name; ++row) expected[row->name].make_string() = row->value;
  EXPECT_EQ(root_text("versions.main"), expected.to_javascript());
  EXPECT_EQ(root_text("versions.customization"),
            R"({"build":"","features_root":"tesna_v2","interface":"123","name":"customization",)"
            R"("path":"QorTesna/common","release":"2016-05-10","revision":"46552","version":"4.1.1"})");
  EXPECT_EQ(root_text("features.main"), "[]");
  EXPECT_EQ(root_text("features.customization"), "[]");
  EXPECT_EQ(root_text("versions.connect"), "missing");
}

TEST_F(HostStartUp, ConnectSettingsPublishTheConnectComponent) {
  EXPECT_EQ(root_text("settings.schema.connect.httpt_port"), "missing");
  plugin::connect_settings(&plugin_connect::info_packet);
  EXPECT_EQ(root_text("settings.schema.connect.httpt_port.connect_option"), "1");
  EXPECT_EQ(root_setting("connect.httpt_port").substr(0, 2), "0 ");
  qorjson::element versions;
  const std::string text = root_text("versions.connect");
  qorjson::element::parse_json(versions, text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(versions.c_get_value_auto("version", nullptr, std::string()), "1.0.0");
  EXPECT_EQ(root_text("features.connect"), "[]");
}

// Plug-ins keep the init object they were given: a second start-up makes
// no second one.
TEST_F(HostStartUp, ASecondStartUpIsRefused) {
  plugin_abi::init_ifc* first = plugin_abi::g_init_ifc;
  vopa::rec_mutex* mutex = qor_tesna::plugin_def::g_plugins_mtx;
  seam_calls().clear();
  log_capture log;
  qor_tesna::plugin_def::startup(&host_runtime(), false);
  EXPECT_EQ(plugin_abi::g_init_ifc, first);
  EXPECT_EQ(qor_tesna::plugin_def::g_plugins_mtx, mutex);
  EXPECT_TRUE(qor_tesna::plugin_def::g_use_installed_plugins_only);
  EXPECT_EQ(seam_calls(), strings{});
  EXPECT_EQ(log.matching("add_schema"), strings{}) << "no second registration";
  EXPECT_EQ(log.matching("plugin_host: plug-in host already started").size(), 1u);
}

}  // namespace
