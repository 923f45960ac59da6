/*
 * Checks how a location and a key become a path. System settings live in /etc/kestrovan/, the
 * user's in .kestrovan/ below the home folder, which comes from HOME if that is an absolute path
 * and else from the password database. set_config_dirs replaces either folder until it is given an
 * empty string for it.
 */
#include "settings/config_paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using riro::CurrentUser;
using riro::get_config_dir_ex;
using riro::LocalMachine;

// Each case sets HOME as it needs and gets the caller's value back.
class ConfigPaths : public testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home) saved_home = home;
  }
  void TearDown() override {
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    else ::unsetenv("HOME");
  }

  // Gives an empty string when the user has no entry or no home folder, which the calling test
  // catches with its ASSERT.
  static std::string database_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
  }

  // Without a value when HOME was unset, which TearDown must tell apart from a HOME set to an
  // empty string.
  std::optional<std::string> saved_home;
};

TEST_F(ConfigPaths, KeysMapToEncodedFilePaths) {
  ::setenv("HOME", "/Users/x", 1);
  struct case_ {
    const char* key;
    const char* file;  // below /Users/x/.kestrovan/
  };
  // Both slashes separate, empty parts are dropped, and a key with no parts left becomes "_". A
  // space turns into '+', so a real '+' has to become %2b: "a%b+c" gives "a%25b%2bc". Dots are
  // encoded as well, which makes ".." an ordinary name and not the parent folder.
  const case_ cases[] = {
      {"grid\\a b/c.d", "grid/a+b/c%2ed"},
      {"\\//\\", "_"},
      {"", "_"},
      {"/a//b\\\\c/", "a/b/c"},
      {"..", "%2e%2e"},
      {"a/../b", "a/%2e%2e/b"},
      {"AutoTransport/Last public IP/.example.com",
       "AutoTransport/Last+public+IP/%2eexample%2ecom"},
      {"x-y~z_1", "x%2dy%7ez_1"},
      {"a%b+c", "a%25b%2bc"},
      {"\xc3\xa4\n", "%c3%a4%0a"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(get_config_dir_ex(CurrentUser, c.key), std::string("/Users/x/.kestrovan/") + c.file);
  }
  EXPECT_EQ(get_config_dir_ex(LocalMachine, "grid\\a b/c.d"), "/etc/kestrovan/grid/a+b/c%2ed");
}

TEST_F(ConfigPaths, LocationFolders) {
  ::setenv("HOME", "/Users/x", 1);
  EXPECT_EQ(get_config_dir_ex(LocalMachine), "/etc/kestrovan/");
  EXPECT_EQ(get_config_dir_ex(CurrentUser), "/Users/x/.kestrovan/");
  ::setenv("HOME", "/Users/x/", 1);
  // A slash at the end of HOME is not doubled.
  EXPECT_EQ(get_config_dir_ex(CurrentUser), "/Users/x/.kestrovan/");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(get_config_dir_ex(CurrentUser), "/.kestrovan/");
}

TEST_F(ConfigPaths, WithoutUsableHomeTheUsersDatabaseEntryCounts) {
  const std::string home = database_home();
  ASSERT_FALSE(home.empty()) << "this user has no home folder in the password database";
  const std::string expected = home + (home.back() == '/' ? "" : "/") + ".kestrovan/";
  // Unset, empty and relative HOME are all passed over, never for /tmp.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value ? value : "HOME unset");
    if (value) ::setenv("HOME", value, 1);
    else ::unsetenv("HOME");
    EXPECT_EQ(get_config_dir_ex(CurrentUser), expected);
    EXPECT_EQ(get_config_dir_ex(CurrentUser, "k"), expected + "k");
  }
}

TEST_F(ConfigPaths, UnknownLocationHasNoFolderAndNoFiles) {
  const auto unknown = static_cast<riro::StorageLocation>(2);
  EXPECT_EQ(get_config_dir_ex(unknown), "");
  // Not a path relative to the working folder.
  EXPECT_EQ(get_config_dir_ex(unknown, "grid\\x"), "");
}

TEST_F(ConfigPaths, ReplacedFoldersForTests) {
  ::setenv("HOME", "/Users/x", 1);
  // Given once without and once with a final slash; both come back ending in exactly one.
  riro::set_config_dirs("/tmp/t/system", "/tmp/t/user/");
  EXPECT_EQ(get_config_dir_ex(LocalMachine), "/tmp/t/system/");
  EXPECT_EQ(get_config_dir_ex(CurrentUser), "/tmp/t/user/");
  EXPECT_EQ(get_config_dir_ex(LocalMachine, "a b\\c"), "/tmp/t/system/a+b/c");
  EXPECT_EQ(get_config_dir_ex(CurrentUser, "a b\\c"), "/tmp/t/user/a+b/c");

  // Each location separately back to its standard folder.
  riro::set_config_dirs("", "/tmp/t/user");
  EXPECT_EQ(get_config_dir_ex(LocalMachine), "/etc/kestrovan/");
  EXPECT_EQ(get_config_dir_ex(CurrentUser), "/tmp/t/user/");
  // The replacement is state of the whole process and this fixture does not undo it, so this call
  // also leaves the standard folders to later tests.
  riro::set_config_dirs("", "");
  EXPECT_EQ(get_config_dir_ex(CurrentUser), "/Users/x/.kestrovan/");
}

}  // namespace
