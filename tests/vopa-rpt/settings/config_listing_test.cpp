/*
 * Checks how the listing functions turn a settings folder into names and values: sub-folders come
 * back as keys, files as values with their content, and both names are decoded. The fixture stores
 * three settings through the config store in temporary folders. Cases then add files, folders and
 * links by hand, to reach states that a plain set does not produce.
 */
#include "settings/config_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "settings/config_store.h"
#include "settings/settings_support.h"

namespace {

using riro::CurrentUser;
using riro::list_config_keys_ex;
using riro::list_config_values_ex;
using qor_test::write_file;

using values_t = std::map<std::string, std::string>;

// Sorted because a directory has no fixed order and the tests compare whole lists.
std::vector<std::string> sorted_keys(riro::StorageLocation location, const std::string& key) {
  std::vector<std::string> names;
  list_config_keys_ex(location, key, names);
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigListing : public testing::Test {
 protected:
  // The folder of the key "grid" in the user location, with the sub-folders
  // 'a+b' and 'c' and the file 'd'.
  void SetUp() override {
    // Storing "inner" is what brings the folder into being; a key has no entry without something
    // below it.
    riro::set_config_string_ex(CurrentUser, "grid\\a b\\inner", "1", riro::Persistent);
    riro::set_config_string_ex(CurrentUser, "grid\\c\\inner", "2", riro::Persistent);
    riro::set_config_string_ex(CurrentUser, "grid\\d", "content of d", riro::Persistent);
    grid = dirs.user() + "grid/";
  }

  settings_test::temp_config_dirs dirs;
  std::string grid;
};

TEST_F(ConfigListing, FoldersAreKeysAndFilesAreValues) {
  EXPECT_EQ(sorted_keys(CurrentUser, "grid"), (std::vector<std::string>{"a b", "c"}));
  values_t values;
  list_config_values_ex(CurrentUser, "grid", values);
  EXPECT_EQ(values, (values_t{{"d", "content of d"}}));
}

TEST_F(ConfigListing, NamesAreDecoded) {
  // Bypasses the store: %2e decodes to '.' and '+' to a space, so this file is the value "x.y z".
  write_file(grid + "x%2ey+z", "made by hand");
  ASSERT_EQ(::mkdir((grid + "p%2fq").c_str(), 0700), 0);
  values_t values;
  list_config_values_ex(CurrentUser, "grid", values);
  // A stored name never holds a '.', an encoded one may stand for it.
  EXPECT_EQ(values["x.y z"], "made by hand");
  EXPECT_EQ(sorted_keys(CurrentUser, "grid"), (std::vector<std::string>{"a b", "c", "p/q"}));
}

TEST_F(ConfigListing, ResultsAreAddedToWhatTheCallerHas) {
  std::vector<std::string> names{"kept"};
  list_config_keys_ex(CurrentUser, "grid", names);
  // The caller's one name plus "a b" and "c".
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names.front(), "kept");

  values_t values{{"d", "replaced"}, {"kept", "yes"}};
  list_config_values_ex(CurrentUser, "grid", values);
  EXPECT_EQ(values, (values_t{{"d", "content of d"}, {"kept", "yes"}}));
}

TEST_F(ConfigListing, UnreadableFilesAndWriteLeftoversAreSkipped) {
  // Reading /proc/self/mem from its start fails, for root too.
  ASSERT_EQ(::symlink("/proc/self/mem", (grid + "unreadable").c_str()), 0);
  // Dots in keys are stored as %2e, so a name with bare dots cannot be a setting's file.
  write_file(grid + "d.4242.1.tmp", "half a new value");
  values_t values;
  list_config_values_ex(CurrentUser, "grid", values);
  EXPECT_EQ(values, (values_t{{"d", "content of d"}}));
}

TEST_F(ConfigListing, NothingToListIsQuiet) {
  for (const char* key : {"missing", "grid\\d"}) {  // no such key; a value, not a folder
    SCOPED_TRACE(key);
    EXPECT_TRUE(sorted_keys(CurrentUser, key).empty());
    values_t values;
    list_config_values_ex(CurrentUser, key, values);
    EXPECT_TRUE(values.empty());
  }
  // An entry that cannot be looked at ends the listing without an error.
  ASSERT_EQ(::symlink("loop", (grid + "loop").c_str()), 0);
  std::vector<std::string> names;
  EXPECT_NO_THROW(list_config_keys_ex(CurrentUser, "grid", names));
  values_t values;
  EXPECT_NO_THROW(list_config_values_ex(CurrentUser, "grid", values));
  // How many of "a b" and "c" arrive before the loop entry depends on the directory's order, so
  // only the upper bound is certain.
  EXPECT_LE(names.size(), 2u);
}

TEST_F(ConfigListing, VolatileValuesAreNotListed) {
  riro::set_config_string_ex(CurrentUser, "grid\\memory", "v", riro::Volatile);
  values_t values;
  list_config_values_ex(CurrentUser, "grid", values);
  EXPECT_EQ(values.count("memory"), 0u);
}

}  // namespace
