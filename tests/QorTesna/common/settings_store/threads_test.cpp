// The store from many threads at once, as plug-in threads, the user
// interface and the host's start-up reach it: one node's settings view made
// by whichever thread comes first, reads and writes of one setting, new
// registrations and connect option writes, all at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin_state/state.h"
#include "settings_fixture.h"

namespace {

using qor_tesna::settings;

using plugin_abi::settings_origin;

class SettingsThreads : public settings_fixture::SettingsStore {};

TEST_F(SettingsThreads, ReadersWritersAndRegistrationsRunTogether) {
  add("race", R"({"settings": {"shared": {"text": "S", "type": "text", "default": "d"}},
                  "connect_options": {"proxy": {"text": "P", "type": "text"}}})");
  node_view("race_node");
  const plugin::state node(qor_tesna::plugin_v4::make_state_ifc("race_node.plugin"));
  constexpr int threads = 8;
  constexpr int rounds = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      node.state_settings_init();
      for (int i = 0; i < rounds; ++i) {
        const std::string mine = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (!node.state_settings_set("race.shared", qorjson::encode(mine), plugin_abi::RunningSession)) ++wrong;
        settings_origin origin = plugin_abi::DefaultValue;
        const qorjson::element value = node.state_settings_get("race.shared", &origin);
        if (!value.c_string() || value.c_string()->empty() || origin != plugin_abi::RunningSession) ++wrong;
        add("race", R"({"settings": {")" + mine + R"(": {"text": "N", "type": "number", "default": "1"}}})");
        if (t % 4 == 0 && !node.state_settings_set("race.proxy", qorjson::encode(mine), plugin_abi::RegistryCurrentUser))
          ++wrong;
      }
    });
  }
  for (std::thread& thread : running) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(tree()->get_size("settings.schema.race"), 2u + threads * rounds);
  settings_origin origin = plugin_abi::DefaultValue;
  EXPECT_EQ(node.state_settings_get("race.t3_7", &origin).to_javascript(), "1");
  EXPECT_EQ(origin, plugin_abi::Binary);
  const std::string proxy = node.state_settings_get_str("race.proxy");
  EXPECT_EQ(proxy.substr(0, 1), "t") << "one of the writers' values";
}

}  // namespace
