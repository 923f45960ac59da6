/*
 * Checks that versions compare piece by piece, numbers by value even beyond 64 bits, so 1.10 is
 * above 1.9, and that an unknown plug-in has an empty floor.
 */
#include "qor_tesna_plugin/plugin_version_floor.h"

#include <gtest/gtest.h>

namespace {

TEST(PluginVersionFloor, VersionsCompareByPieces) {
  const struct {
    const char *a, *b;
    int order;
  } cases[] = {
      {"1.0", "1.0", 0},     {"1.10", "1.9", 1},   {"2", "10", -1},       {"1.0", "1.0.1", -1},
      {"01.2", "1.2", 0},    {"1.2b", "1.2a", 1},  {"1.a", "1.2", 1},     {"", "0", -1},
      {"1.0.0", "1.0", 1},   {"99999999999999999999.1", "99999999999999999998.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qor_tesna::compare_plugin_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the two versions must negate the result.
    EXPECT_EQ(qor_tesna::compare_plugin_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(qor_tesna::plugin_version_floor("no_such_plugin"), "");
}

}  // namespace
