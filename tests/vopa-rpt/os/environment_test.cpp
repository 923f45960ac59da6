/*
 * Checks the conversion of a null-terminated entry list into a map, then the same kind of map for
 * the real process environment.
 */
#include "os/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

namespace {

TEST(EnvironmentMap, SplitsEachEntryAtItsFirstEquals) {
  // "A=b=c" gives A the value "b=c", an entry without an equals sign gets an empty value, and the
  // first of two equal names wins.
  const char* entries[] = {"A=b=c",     "EMPTY=",     "NOEQUALS", "=lead",
                           "DUP=first", "DUP=second", nullptr};
  const std::map<std::string, std::string> want = {
      {"A", "b=c"}, {"EMPTY", ""}, {"NOEQUALS", ""}, {"", "lead"}, {"DUP", "first"}};
  EXPECT_EQ(vopa::environment_map(entries), want);
  EXPECT_TRUE(vopa::environment_map(nullptr).empty());
}

TEST(GetEnvironment, ShowsTheProcessEnvironment) {
  ASSERT_EQ(::setenv("QOR_ENV_TEST", "b=c", 1), 0);
  const auto environment = vopa::get_environment();
  ::unsetenv("QOR_ENV_TEST");
  // Checked after the unset, so a failed ASSERT cannot leave the variable behind.
  ASSERT_EQ(environment.count("QOR_ENV_TEST"), 1u);
  EXPECT_EQ(environment.at("QOR_ENV_TEST"), "b=c");
  ASSERT_NE(::getenv("PATH"), nullptr);
  EXPECT_EQ(environment.at("PATH"), ::getenv("PATH"));
}

}  // namespace
