// The build's plug-in library loaded as the host loads it: through the
// host's library loader, with a real init object over a state node of its
// own, in a process that started the runtime as the host. Each case is a
// process of its own, so each loads the library afresh.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/exception.h"
#include "host_runtime.h"
#include "json/element.h"
#include "plugin_abi/load_plugin.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugin_library_load.h"
#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "support/x11/xvfb_server.h"
#include "tls/log_capture.h"

namespace {

using qor_tesna::plugin_v4::library_outcome;

const std::vector<std::string> counter_names = {
    "desktop_socket_count",    "desktop_socket_options_count", "desktop_session_count",
    "desktop_actions_count",   "desktop_jorm_trans_count",     "desktop_jorm_sink_count"};

class LoadedDesktop : public testing::Test {
 protected:
  LoadedDesktop()
      : init(qor_tesna::plugin_v4::make_plugin_init(&host_runtime(),
                                                    qor_tesna::plugin_v4::make_state_ifc("entry_test"))) {}

  library_outcome load() {
    return qor_tesna::plugin_v4::load_plugin_library(init, "desktop_4_1_1", "desktop", QOR_DESKTOP_LIBRARY);
  }

  std::vector<std::string> type_names() const {
    std::vector<std::string> names;
    for (const auto& type : qor_tesna::plugin_v4::registered_types(init)) names.push_back(type.name);
    return names;
  }
  // Every registered counter of the init object, name=value.
  std::vector<std::string> counters() const {
    std::vector<std::string> all;
    const qorjson::element values = qor_tesna::plugin_v4::collect_counters(init);
    if (const auto* members = values.c_object())
      for (const auto& [name, value] : *members)
        all.push_back(name + "=" + (value.c_number() ? std::to_string(*value.c_number()) : "?"));
    return all;
  }
  std::string state_text(const std::string& key) const {
    qorjson::element value;
    if (init->get_state()->state_get(xapi_in<std::string>(&key), xapi_out<qorjson::element>(&value)) != 0)
      return "missing";
    return value.to_javascript();
  }
  // A call of key on the root's "desktop" node, as the user interface makes
  // it: the answer's JSON text, or "failed: " and the reason.
  std::string call_desktop(const std::string& key) const {
    plugin::state node(plugin::state(init->get_state()).get_state_ifc("desktop"));
    try {
      return node.state_callback_invoke(key, qorjson::element(), false).sync(20000, true).to_javascript();
    } catch (const vopa::exception& e) {
      return "failed: " + e.description();
    }
  }

  log_capture log;
  // Never destroyed, as the host's own.
  plugin_abi::init_ifc* const init;
};

TEST_F(LoadedDesktop, RegistersOneTypeSixCountersAtZeroAndTheMonitorsHandler) {
  ASSERT_EQ(load(), library_outcome::loaded) << log.matching("plugin_lib").size();
  EXPECT_EQ(type_names(), std::vector<std::string>{"desktop"});
  // Nothing of a session exists yet; the one GUI action handler does.
  std::vector<std::string> expected;
  for (const std::string& name : counter_names)
    expected.push_back(name + (name == "desktop_actions_count" ? "=1" : "=0"));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(counters(), expected);

  // The host decoded the info element and published its parts.
  EXPECT_EQ(state_text("versions.desktop"),
            R"({"build":"","features_root":"tesna_v2","interface":"123","name":"desktop",)"
            R"("path":"/branches/qor_tesna_4_1/QorTesna/plugins/desktop","release":"2016-05-10",)"
            R"("revision":"46552","version":"4.1.1"})");
  EXPECT_EQ(state_text("features.desktop"), R"(["clipboard","stream","stream_control","view","view_control"])");

  // "monitors" reaches the handler; without a display there is no choice.
  EXPECT_NE(call_desktop("monitors").rfind("failed", 0), 0u) << call_desktop("monitors");
  // No other key is served on the node.
  EXPECT_EQ(call_desktop("other").rfind("failed", 0), 0u);
}

// A second entry in the same process fails (its runtime copy is bound
// already) and registers nothing more.
TEST_F(LoadedDesktop, ASecondEntryAnswersOneAndRegistersNothing) {
  ASSERT_EQ(load(), library_outcome::loaded);
  const std::vector<std::string> types_before = type_names();
  const std::vector<std::string> counters_before = counters();
  const std::string monitors_before = call_desktop("monitors");

  void* library = ::dlopen(QOR_DESKTOP_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto entry = reinterpret_cast<load_plugin_v4_fn>(::dlsym(library, load_plugin_v4_name));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(init), 1);
  // A fresh init object learns nothing from it either.
  plugin_abi::init_ifc* other = qor_tesna::plugin_v4::make_plugin_init(
      &host_runtime(), qor_tesna::plugin_v4::make_state_ifc("entry_test_other"));
  EXPECT_EQ(entry(other), 1);
  ::dlclose(library);

  EXPECT_EQ(type_names(), types_before);
  EXPECT_EQ(counters(), counters_before);
  EXPECT_EQ(call_desktop("monitors"), monitors_before);
  EXPECT_TRUE(qor_tesna::plugin_v4::registered_types(other).empty());
  EXPECT_EQ(qor_tesna::plugin_v4::collect_counters(other).to_javascript(), "{}");
}

// With a display of two monitors (beside the whole screen Xvfb keeps), the
// handler names all three in the server's order.
TEST_F(LoadedDesktop, MonitorsAreTheDisplaysMonitorsInOrder) {
  qor_test::xvfb_server server;
  ASSERT_EQ(server.run({"xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "none"}).exit_code, 0);
  ASSERT_EQ(server.run({"xrandr", "--setmonitor", "right", "960/254x1080/286+960+0", "none"}).exit_code, 0);
  server.make_default();
  ASSERT_EQ(load(), library_outcome::loaded);
  EXPECT_EQ(call_desktop("monitors"), R"(["monitor:0","monitor:1","monitor:2"])");
  server.stop();
  // The display went away: no choice, and no failure.
  EXPECT_EQ(call_desktop("monitors"), "null");
}

}  // namespace
