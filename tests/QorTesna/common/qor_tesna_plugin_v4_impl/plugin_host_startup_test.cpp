#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "json/element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin_v4_impl/chat_plugin_seam.h"
#include "qor_tesna_plugin_v4_impl/connect_settings.h"
#include "qor_tesna_plugin_v4_impl/host_hooks.h"
#include "qor_tesna_plugin_v4_impl/plugin_init_impl.h"
#include "qor_tesna_plugin_v4_impl/root_state.h"
#include "qor_tesna_plugin_v4_impl/settings_seam.h"
#include "config_init/builtin_info.h"
#include "config_init/tesna_version.h"
#include "tls/log_capture.h"

namespace {

using strings = std::vector<std::string>;

// What reached the seams during the start-up, in order.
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

// Starts the host once per process with recording seams, as the
// application's start-up does; every case sees the same started host.
void start_host() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& seams = qor_tesna::plugin_v4::settings_hooks();
    seams.startup = [](vopa::refc_obj<qor_tesna::configuration_i> root) {
      // A view at the document's root: its key x is the path x.
      seam_calls().push_back("settings startup, x at " + root->full_path("x"));
    };
    seams.schema_add = [](const char* owner, const qorjson::element& info) {
      const qorjson::element* settings = info.c_get("settings");
      seam_calls().push_back(std::string("schema ") + owner + (settings ? " with settings" : ""));
    };
    qor_tesna::plugin_v4::chat_plugin_registration() = [] {
      // The chat plug-in comes last and finds the init object and the root.
      seam_calls().push_back(std::string("chat ") + (plugin_abi::g_init_ifc ? "init" : "null") + " " +
                             (root_text("versions.main") == "missing" ? "no versions" : "versions"));
    };
    qor_tesna::plugin_def::startup(&host_runtime(), true);
  });
}

class HostStartUp : public testing::Test {
 protected:
  void SetUp() override { start_host(); }
};

TEST_F(HostStartUp, MakesTheProcessObjectsAndCallsTheSeamsInOrder) {
  ASSERT_NE(plugin_abi::g_init_ifc, nullptr);
  EXPECT_EQ(plugin_abi::g_init_ifc->get_api(), &host_runtime());
  EXPECT_EQ(plugin::get_root_state(), plugin_abi::g_init_ifc->get_state());
  EXPECT_NE(qor_tesna::plugin_def::g_plugins_mtx, nullptr);
  EXPECT_TRUE(qor_tesna::plugin_def::g_use_installed_plugins_only);
  EXPECT_EQ(seam_calls(), (strings{"settings startup, x at x", "schema main with settings",
                                   "schema customization with settings", "chat init versions"}));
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
  seam_calls().clear();
  plugin::connect_settings(&plugin_connect::info_packet);
  EXPECT_EQ(seam_calls(), strings{"schema connect with settings"});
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
  EXPECT_EQ(log.matching("plugin_host: plug-in host already started").size(), 1u);
}

}  // namespace
