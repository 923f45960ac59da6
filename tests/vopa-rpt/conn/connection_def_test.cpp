#include "conn/connection_def.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "settings/config_paths.h"
#include "settings/config_store.h"
#include "settings/settings_support.h"
#include "support/test_files.h"

namespace {

using riro::CurrentUser;
using riro::LocalMachine;

// Each location's settings in a folder of the test's own.
class ConnectionDefTest : public ::testing::Test {
 protected:
  static void store(riro::StorageLocation location, const std::string& key,
                    const std::string& value) {
    riro::set_config_string_ex(location, key, value, riro::Persistent);
  }

  settings_test::temp_config_dirs dirs;
};

TEST_F(ConnectionDefTest, ReadsTheGridsSettingAtItsLocation) {
  store(CurrentUser, "Grid\\relay one\\key_ss", std::string("user\0key", 8));
  store(LocalMachine, "Grid\\relay one\\key_ss", "system key");
  store(CurrentUser, "Grid\\relay two\\key_ss", "other grid");

  vopa::connection_def user(CurrentUser);
  user.grid_conf = "relay one";
  EXPECT_EQ(user.get_grid_conf(), "Grid\\relay one");
  EXPECT_EQ(user.get_grid_setting("key_ss"), std::string("user\0key", 8)) << "bytes as stored";
  EXPECT_EQ(qor_test::read_file(riro::get_config_dir_ex(CurrentUser, "Grid\\relay one\\key_ss")),
            std::string("user\0key", 8))
      << "one file per setting below the grid's key path";

  vopa::connection_def system(LocalMachine);
  system.grid_conf = "relay one";
  EXPECT_EQ(system.get_grid_setting("key_ss"), "system key");
}

TEST_F(ConnectionDefTest, AbsentSettingIsEmpty) {
  store(CurrentUser, "Grid\\g\\grid_id", "17");
  vopa::connection_def definition(CurrentUser);
  definition.grid_conf = "g";
  EXPECT_EQ(definition.get_grid_setting("key_ss"), "");
  definition.grid_conf = "never stored";
  EXPECT_EQ(definition.get_grid_setting("grid_id"), "");
}

TEST_F(ConnectionDefTest, NewDefinitionNamesTheGridTmp) {
  store(LocalMachine, "Grid\\tmp\\key_ss", "k");
  const vopa::connection_def definition(LocalMachine);
  EXPECT_EQ(definition.location, LocalMachine);
  EXPECT_EQ(definition.get_grid_conf(), "Grid\\tmp");
  EXPECT_EQ(definition.get_grid_setting("key_ss"), "k");
}

TEST_F(ConnectionDefTest, EmptyGridNameThrows) {
  vopa::connection_def definition(CurrentUser);
  definition.grid_conf.clear();
  for (auto call : {+[](const vopa::connection_def& d) { d.get_grid_conf(); },
                    +[](const vopa::connection_def& d) { d.get_grid_setting("key_ss"); }}) {
    try {
      call(definition);
      ADD_FAILURE() << "no exception";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), ":Error in 'get_grid_conf'");
    }
  }
}

}  // namespace
