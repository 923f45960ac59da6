/*
 * Checks grid definitions, which are kept as settings below "Grid\" and the grid's name, at the
 * user's or the system's location. Tests write raw settings and read them through a definition, or
 * the other way round, and so fix the key paths as well as the values. Names given to a
 * constructor are normalised into one key component, while assigning grid_conf directly takes the
 * text as it is. A grid's stored id and protocol win over those of a later definition, which fills
 * gaps only.
 */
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
  // The length is passed because the literal contains a zero byte: 4 + 1 + 3 = 8 bytes, where a
  // plain literal would end after "user". The three stored values differ, so reading the wrong
  // location or grid would show.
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
  // Storing grid_id but not key_ss separates two cases that both read as empty: a known grid that
  // lacks the setting, and a grid that has no settings at all.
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
  // An empty user name makes get_user_conf throw under its own name, so one is set here to leave
  // the empty grid name as the sole cause.
  definition.user_conf = "someone";
  // The unary plus turns each lambda into a plain function pointer. Without it the list would hold
  // eight different types and the loop variable's type could not be deduced.
  for (auto call : {+[](const vopa::connection_def& d) { d.get_grid_conf(); },
                    +[](const vopa::connection_def& d) { d.get_grid_setting("key_ss"); },
                    +[](const vopa::connection_def& d) { d.set_grid_setting("key_ss", "v"); },
                    +[](const vopa::connection_def& d) { d.exists(); },
                    +[](const vopa::connection_def& d) { d.get_user_conf(); },
                    +[](const vopa::connection_def& d) { d.get_grid_id(); },
                    +[](const vopa::connection_def& d) { d.get_tv_protocol(); },
                    +[](const vopa::connection_def& d) { d.get_address(); }}) {
    try {
      call(definition);
      ADD_FAILURE() << "no exception";
    } catch (const vopa::exception& e) {
      // The message names get_grid_conf whichever method was called, because they all get the
      // grid's key from it and let its exception through.
      EXPECT_STREQ(e.what(), ":Error in 'get_grid_conf'");
    }
  }
}

// Characters such as "_", "/", "!", a tab or a zero byte count as blanks. Runs of blanks shrink to
// one, a blank before a dot goes, and blanks and dots are cut from both ends, so "a  .  . b" ends
// as "a.. b". If nothing is left, the name becomes "tmp".
TEST(FixRegConf, MakesOneSafeKeyComponent) {
  const struct {
    std::string name, fixed;
  } cases[] = {
      {"My Grid!", "My Grid"},
      {"  a  b  ", "a b"},
      {"a . b", "a. b"},  // only a blank before a dot goes
      {"a  .  . b", "a.. b"},
      {".hidden.", "hidden"},
      {". .x. .", "x"},
      {"a_b", "a b"},
      {"a/b\\c", "a b c"},
      {"-a-", "-a-"},
      {"relay.example.com", "relay.example.com"},
      {"Tab\tNew\nline", "Tab New line"},
      {"gr\xfcn", "gr n"},  // bytes above 127 are no letters
      {std::string("a\0b", 3), "a b"},
      {"", "tmp"},
      {"!!!", "tmp"},
      {" . ", "tmp"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    vopa::connection_def::fix_reg_conf(name);
    EXPECT_EQ(name, c.fixed) << c.name;
    vopa::connection_def::fix_reg_conf(name);
    EXPECT_EQ(name, c.fixed) << c.name << ": normalising again changes nothing";
  }
}

TEST_F(ConnectionDefTest, NamesComeFromTheMapNormalised) {
  const struct {
    const char* what;
    vopa::connection_def definition;
    std::string grid_conf, user_conf;
  } cases[] = {
      {"location only, user", vopa::connection_def(CurrentUser), "tmp", "tmp"},
      {"location only, system", vopa::connection_def(LocalMachine), "tmp", ""},
      {"map without names", vopa::connection_def(vopa::connection_def::map{}, CurrentUser), "tmp",
       "tmp"},
      {"map, user",
       vopa::connection_def({{"grid_conf", "My Grid!"}, {"user_conf", "alice_b"}}, CurrentUser),
       "My Grid", "alice b"},
      {"map, system: no user part",
       vopa::connection_def({{"grid_conf", "g"}, {"user_conf", "alice"}}, LocalMachine), "g", ""},
      {"three strings", vopa::connection_def("", ".relay/one.", "", CurrentUser), "relay one",
       "tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.definition.grid_conf, c.grid_conf) << c.what;
    EXPECT_EQ(c.definition.user_conf, c.user_conf) << c.what;
    // No row brings a grid id, and exists() depends on a stored one, so building these definitions
    // must not make the grid appear.
    EXPECT_FALSE(c.definition.exists()) << c.what << ": nothing is written without an id";
  }
  // The checks from here on pick rows by index: 3 is the user's map with both names, 1 and 4 are
  // the system rows. Reordering the table means changing these numbers.
  EXPECT_EQ(cases[3].definition.get_user_conf(), "Grid\\My Grid\\Users\\alice b");
  // Definitions at the system location have an empty user_conf even when the map names a user, as
  // row 4 does with "alice". There is no user key to return, so the call throws.
  for (const auto& c : {cases[1], cases[4]}) {
    try {
      c.definition.get_user_conf();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), ":Error in 'get_user_conf'") << c.what;
    }
  }
}

TEST_F(ConnectionDefTest, FirstDefinitionFixesIdAndProtocol) {
  // The strings are the id, the grid's name and the protocol, in that order.
  vopa::connection_def first("grid-17", "Relay One", "3", LocalMachine);
  EXPECT_TRUE(first.exists());
  EXPECT_EQ(first.get_grid_id(), "grid-17");
  EXPECT_EQ(first.get_tv_protocol(), "3");
  EXPECT_EQ(riro::get_config_string_ex(LocalMachine, "Grid\\Relay One\\tv_protocol", nullptr), "3");

  const vopa::connection_def later(
      {{"grid_conf", "Relay One"}, {"grid_id", "grid-99"}, {"tv_protocol", "4"}}, LocalMachine);
  EXPECT_EQ(later.get_grid_id(), "grid-17");
  EXPECT_EQ(later.get_tv_protocol(), "3");

  // init fills what is missing only.
  first.set_grid_setting("tv_protocol", "");
  // Setting the protocol to an empty text removed it, so init finds a gap there and takes "4". The
  // id is still stored, so "grid-99" is ignored.
  first.init({{"grid_conf", "Relay One"}, {"grid_id", "grid-99"}, {"tv_protocol", "4"}});
  EXPECT_EQ(first.get_grid_id(), "grid-17");
  EXPECT_EQ(first.get_tv_protocol(), "4");

  const vopa::connection_def elsewhere("grid-17", "Relay One", "3", CurrentUser);
  EXPECT_EQ(riro::get_config_string_ex(CurrentUser, "Grid\\Relay One\\grid_id", nullptr), "grid-17")
      << "each location keeps its own";
}

TEST_F(ConnectionDefTest, SettingsAreWrittenExistAndDeleted) {
  vopa::connection_def definition(CurrentUser);
  definition.grid_conf = "g";
  // Naming a grid is not enough for exists(); it turns true once grid_id is stored, with no other
  // setting needed.
  EXPECT_FALSE(definition.exists());
  definition.set_grid_setting("grid_id", "7");
  EXPECT_TRUE(definition.exists());
  EXPECT_EQ(definition.get_grid_id(), "7");

  definition.set_grid_setting("address", "relay.example.com:443");
  EXPECT_EQ(definition.get_address(), "relay.example.com:443");
  // Starts as the value that is not expected, so a call that leaves it untouched fails the check.
  riro::StorageType type = riro::Volatile;
  riro::get_config_string_ex(CurrentUser, "Grid\\g\\address", &type);
  EXPECT_EQ(type, riro::Persistent) << "written to the files";

  // An empty text deletes the setting. Reading gives "" for an empty and for an absent setting
  // alike, so the exists_config_storage check is what tells them apart.
  definition.set_grid_setting("address", "");
  EXPECT_EQ(definition.get_address(), "");
  EXPECT_FALSE(riro::exists_config_storage(CurrentUser, "Grid\\g\\address"));
  EXPECT_EQ(definition.get_grid_id(), "7");
}

}  // namespace
