// The console controller's binding of a session: its node is a copy of
// "config" whose own settings origins point into the node.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "json/element.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "runtime/object.h"
#include "session/session.h"
#include "sessions_list/sessions_node.h"
#include "support/wait_until.h"
#include "tools/console/console_controller.h"
#include "tools/console/console_output.h"
#include "tools/console/exit_request.h"
#include "vopa-rpt/host_runtime.h"
#include "vopa-rpt/settings/memory_secret_store.h"
#include "vopa-rpt/settings/settings_support.h"

namespace {

TEST(ConsoleSettings, BindPointsTheSessionsOwnOriginsAtItsNode) {
  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
  // The host's start-up starts the settings store and the state tree the
  // session's sessions list lives in.
  qor_tesna::plugin_def::startup(&host_runtime(), false);
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  {
    qor_console::console_output out(sink);
    qor_console::exit_request exit;
    qor_console::proxy_accounts proxies([](const char*) -> const char* { return nullptr; }, nullptr);
    qor_console::console_controller* controller = nullptr;
    vopa::object<qor_tesna::session> session =
        qor_console::console_controller::make_session(true, "", out, exit, proxies, controller);
    controller->bind({{"connect", "127.0.0.1"}}, {});
    const std::string node = session->config()->get("this");
    ASSERT_EQ(node.substr(0, 3), "ss.");
    std::vector<std::string> expected = qor_tesna::configuration_simple("config")->get_vector("settings.paths");
    ASSERT_EQ(expected.size(), 9u);
    expected[6] = node + ".app_on.";
    expected[7] = node + ".settings.";
    expected[8] = node + ".features.";
    EXPECT_EQ(session->config()->get_vector("settings.paths"), expected);
    EXPECT_EQ(qor_tesna::configuration_simple("config")->get_vector("settings.paths")[7], "")
        << "the start-up table stays as it was";
    // The controller joined its grid's sessions list. Its row's "code" is
    // the updater's last write for the join: waited for, so no job writes
    // the tree while the test's process ends.
    const std::string row = qor_tesna::sessions_node_path("") + ".ss_" + node.substr(3);
    EXPECT_TRUE(qor_test::wait_until(
        [&] {
          qorjson::element value;
          return qor_tesna::configuration_simple("")->get_element(row + ".code", value);
        },
        std::chrono::seconds(10)));
  }
  std::fclose(sink);
}

}  // namespace
