// The whole start-up order over a fixture resource tree and an argument
// list, compared as the resulting "config" tree with a golden JSON file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/configuration.h"
#include "config_init/configuration_init.h"
#include "config_init/resource_folder.h"
#include "config_init/startup_fixture.h"
#include "json/element.h"
#include "support/test_files.h"

namespace {

using qor_tesna::configuration_init;
using qor_tesna::resource_folder;

const std::string golden_folder = std::string(QOR_TESTS_SOURCE_DIR) + "/config_init/golden";

// What the application shell runs at start-up, in its order, for a copy that
// is not the installed program.
void start_up(configuration_init& loader, std::vector<std::string>& args) {
  loader.read_conf(resource_folder("conf") + "configuration.ini");
  loader.read_branch(resource_folder("conf_static") + "branch.txt");
  if (!qor_tesna::is_installed_program()) loader.read_cmdline_file(resource_folder("conf") + "cmdline.txt", true);
  if (!loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline.txt", true) &&
      !qor_tesna::is_installed_program())
    loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline_desk.txt", true);
  loader.read_cmdline(args, false);
  loader.check_cmdline(&args);
  loader.grid_read();
}

// The platform facts that differ from machine to machine.
void mask_machine_facts(qorjson::element& config) {
  for (const char* key : {"os_version", "os_arch", "mac_address", "agent"}) {
    qorjson::element& fact = config[std::string("platform_info.") + key];
    EXPECT_NE(fact.kind(), qorjson::kind_null) << key;
    fact.make_string() = "<machine>";
  }
}

TEST(GoldenStartup, FixtureResourcesAndArgumentsGiveTheGoldenConfigTree) {
  settings_test::temp_config_dirs storage;
  startup_test::store_grid(riro::LocalMachine, "Sys Grid",
                           {{"grid_id", "sys-2"}, {"API::address", "api.sys.example"}});
  startup_test::store_grid(riro::LocalMachine, "Golden Grid",
                           {{"grid_id", "golden-1"}, {"Qor Tesna::address", "shadowed.example"}});
  qor_tesna::set_resource_base(golden_folder + "/resources");
  auto config = qor_tesna::configuration_simple("config");
  config->erase("");

  std::vector<std::string> args = {
      "--on-join", "desktop?restart=continue",
      "--cmd", golden_folder + "/args/extra_cmdline.txt",
      "--username", "operator",
      "--password", "hunter2",
      "--proxy-address", "cmd.golden.example",
      "--conn-options", "token=abc&force=tcp",
      "--open-at-end", "https://done.example/a?b=1&c=2",
      "--on-foo", "x=1",
      "--session-message", "Hello there",
      "--not-an-option",
  };
  {
    configuration_init loader(config);
    start_up(loader, args);
  }

  qorjson::element actual;
  ASSERT_TRUE(config->get_element("", actual));
  mask_machine_facts(actual);
  const std::string golden = qor_test::read_file(golden_folder + "/config.json");
  qorjson::element expected;
  qorjson::element::parse_json(expected, golden.data(), static_cast<int>(golden.size()));
  EXPECT_TRUE(actual.equal(expected)) << "actual tree:\n" << actual.to_javascript();

  // The caller's list is the collected one, with its secret still in it.
  EXPECT_EQ(args.size(), config->get_vector("app_args").size());
  bool password_follows = false;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--password") password_follows = args[i + 1] == "hunter2";
  EXPECT_TRUE(password_follows);

  qor_tesna::set_resource_base("");
  config->erase("");
}

}  // namespace
