// A state node's settings, as a plug-in reaches them through plugin::state
// on a node below its session's: the slots answer 1 before the node's view
// exists, 2 where the store finds nothing or refuses.
#include <gtest/gtest.h>

#include <string>

#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "plugin_state/state.h"
#include "settings_fixture.h"

namespace {

using qor_tesna::settings;

using plugin_abi::settings_origin;

class StateSettings : public settings_fixture::SettingsStore {
 protected:
  // The raw slot 14: its result, and the text and origin it gave.
  static std::string get_str(plugin_abi::state_ifc* node, const std::string& key, settings_origin asked) {
    std::string text = "untouched";
    settings_origin found = static_cast<settings_origin>(99);
    const std::int32_t result = node->state_settings_get_str(
        xapi_in<std::string>(&key), xapi_out<std::string>(&text), xapi_in<settings_origin>(&asked),
        xapi_out<settings_origin>(&found));
    return std::to_string(result) + " " + text + "@" + std::to_string(found);
  }
  static std::int32_t set_str(plugin_abi::state_ifc* node, const std::string& key, const std::string& value,
                              settings_origin origin) {
    return node->state_settings_set_str(xapi_in<std::string>(&key), xapi_in<std::string>(&value),
                                        xapi_in<settings_origin>(&origin));
  }
};

TEST_F(StateSettings, APluginReadsItsSessionsSettingsWithTheirOrigin) {
  add("desktop", R"({"settings": {"view_quality": {"text": "Quality", "type": "text", "default": "high_speed",
                                                   "cmd": {"on": "connect"}}}})");
  // The session's node as its controller makes it: a copy of "config" and
  // the paths of its own origins.
  const auto session = qor_tesna::configuration_simple("ss.5_c");
  qorjson::element start;
  ASSERT_TRUE(qor_tesna::configuration_simple("config")->get_element("", start));
  session->set_element("", start);
  ASSERT_TRUE(settings::path_set(session, plugin_abi::RunningSession, "ss.5_c.settings."));
  ASSERT_TRUE(settings::path_set(session, plugin_abi::CommandLine, "ss.5_c.app_on."));
  ASSERT_TRUE(settings::path_set(session, plugin_abi::FeaturesSession, "ss.5_c.features."));

  plugin_abi::state_ifc* raw = qor_tesna::plugin_v4::make_state_ifc("ss.5_c.desktop");
  const plugin::state node(raw);
  EXPECT_EQ(get_str(raw, "desktop.view_quality", plugin_abi::DefaultValue), "1 untouched@99");
  EXPECT_EQ(set_str(raw, "desktop.view_quality", "64k", plugin_abi::DefaultValue), 1);
  EXPECT_EQ(node.state_settings_get_str("desktop.view_quality"), "");

  node.state_settings_init();
  node.state_settings_init();  // once is enough; the view stays
  EXPECT_EQ(get_str(raw, "desktop.view_quality", plugin_abi::DefaultValue), "0 high_speed@0");
  EXPECT_TRUE(node.state_settings_set("desktop.view_quality", qorjson::encode("64k"), plugin_abi::DefaultValue));
  EXPECT_EQ(text_at("ss.5_c.settings.desktop.view_quality"), R"("64k")") << "the session's own origin";
  settings_origin origin = plugin_abi::DefaultValue;
  EXPECT_EQ(node.state_settings_get("desktop.view_quality", &origin).to_javascript(), R"("64k")");
  EXPECT_EQ(origin, plugin_abi::RunningSession);
  origin = plugin_abi::Binary;
  EXPECT_EQ(node.state_settings_get("desktop.view_quality", &origin).to_javascript(), R"("high_speed")");
  EXPECT_EQ(origin, plugin_abi::Binary);

  // The server's features and the command line come through their paths.
  session->set_element("app_on.connect.desktop.view_quality", settings_fixture::json(R"("given")"));
  EXPECT_EQ(get_str(raw, "desktop.view_quality", plugin_abi::CommandLine), "0 given@6");

  EXPECT_EQ(get_str(raw, "desktop.unknown", plugin_abi::DefaultValue), "2 untouched@99");
  EXPECT_EQ(set_str(raw, "desktop.view_quality", "x", static_cast<settings_origin>(9)), 2);
  EXPECT_EQ(set_str(raw, "desktop.view_quality", "x", plugin_abi::FeaturesSession), 2);
  EXPECT_TRUE(node.state_settings_erase("desktop.view_quality", plugin_abi::RunningSession));
  EXPECT_EQ(get_str(raw, "desktop.view_quality", plugin_abi::RunningSession), "2 untouched@99");
  EXPECT_FALSE(node.state_settings_erase("desktop.unknown", plugin_abi::RunningSession));
}

}  // namespace
