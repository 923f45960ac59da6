/*
 * Checks the rule for a single plug-in name and the search for the first header key whose value
 * breaks it. The first test tries names one by one; the second changes one key at a time in a
 * valid set of values and expects that key back, or an empty string when all pass.
 */
#include "qor_tesna_plugin/plugin_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qor_tesna::invalid_plugin_name_key;
using qor_tesna::plugin_name_valid;

TEST(PluginNames, Table) {
  struct row {
    std::string name;
    bool valid;
  };
  // The length limit shows at 64 against 65 characters, and only the exact names "." and ".." are
  // refused, not other dotted ones.
  const std::vector<row> rows = {
      {"chat", true},
      {"A-z_0.9+1", true},
      {std::string(64, 'a'), true},
      {"...", true},
      {".hidden", true},
      {"", false},
      {std::string(65, 'a'), false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/abs", false},
      {"../up", false},
      {std::string("a\0b", 3), false},
      {"a b", false},
      {"a\\b", false},
      {"\xc3\xa9", false},
  };
  for (const row& r : rows) EXPECT_EQ(plugin_name_valid(r.name), r.valid) << r.name;
}

TEST(PluginNames, FirstInvalidKey) {
  const std::map<std::string, std::string> good = {{"name", "n"}, {"version", "1.0"}, {"platform", "linux"}};
  EXPECT_EQ(invalid_plugin_name_key(good), "");
  // Works on a copy, so no case carries over into the next.
  auto with = [&](const char* key, const std::string& value) {
    auto values = good;
    values[key] = value;
    return values;
  };
  // lib is optional: absent or empty passes, but a given one must be a plain name without a slash.
  EXPECT_EQ(invalid_plugin_name_key(with("lib", "")), "");
  EXPECT_EQ(invalid_plugin_name_key(with("lib", "libn.so")), "");
  EXPECT_EQ(invalid_plugin_name_key(with("lib", "sub/libn.so")), "lib");
  EXPECT_EQ(invalid_plugin_name_key(with("name", "..")), "name");
  EXPECT_EQ(invalid_plugin_name_key(with("version", "")), "version");
  EXPECT_EQ(invalid_plugin_name_key(with("platform", "../x")), "platform");
  // A missing required key is reported just like an empty one.
  auto missing = good;
  missing.erase("platform");
  EXPECT_EQ(invalid_plugin_name_key(missing), "platform");
}

}  // namespace
