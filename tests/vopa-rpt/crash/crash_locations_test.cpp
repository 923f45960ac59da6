/*
 * Checks the file names that CrashLocations builds from an executable's path and a process id. The
 * directory is dropped, and the limited names carry only the last digit of the id, so their number
 * stays bounded.
 */
#include "crash/crash_locations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "crash_writer_support.h"

namespace {

using vopa::CrashLocations;

TEST(CrashLocations, NamesTheFilesAfterTheExecutableAndTheProcess) {
  const CrashLocations names("/x/y/qortesna", 27);
  const struct {
    CrashLocations::entry entry;
    const char* name;
  } cases[] = {
      {CrashLocations::report, "qortesna.27.crash"},
      {CrashLocations::short_report, "qortesna.27.minicrash"},
      {CrashLocations::core, "qortesna.27.core"},
      {CrashLocations::limited_report, "qortesna.7.crash"},
      {CrashLocations::limited_short_report, "qortesna.7.minicrash"},
      {CrashLocations::limited_core, "qortesna.7.core"},
  };
  for (const auto& c : cases) EXPECT_STREQ(names.name(c.entry), c.name);
  // 4711 ends in 1, as 27 above ends in 7, so processes whose ids share a last digit share the
  // limited names.
  EXPECT_STREQ(CrashLocations("/x/y/qortesna", 4711).name(CrashLocations::limited_report), "qortesna.1.crash");
}

TEST(CrashLocations, TakesTheRunningExecutableByDefault) {
  const std::string program = crash_test::this_program();
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  const std::string base = program.substr(program.rfind('/') + 1);
  EXPECT_EQ(CrashLocations::loc(".3.core"), base + ".3.core");
  const CrashLocations names;
  EXPECT_EQ(names.name(CrashLocations::report), base + "." + std::to_string(getpid()) + ".crash");
}

}  // namespace
