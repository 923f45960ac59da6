/*
 * Holds the library's system names against the output of /usr/bin/uname, run as a separate
 * program, and checks how the single fields are joined into longer names.
 */
#include "os/system_names.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "os/platform_identity.h"
#include "os_test_support.h"

namespace {

std::string uname_program(const std::string& option) {
  return os_test::first_line(os_test::output_of({"/usr/bin/uname", option}));
}

TEST(RunUname, PrintsWhatTheUnameProgramPrints) {
  for (const char* option : {"-s", "-n", "-r", "-v", "-m"})
    EXPECT_EQ(vopa::run_uname(option), uname_program(option)) << option;
}

TEST(RunUname, RefusesOtherOptions) {
  // One option a call: the joined -s -r is refused although each half is accepted alone.
  for (const char* option : {"-a", "-p", "", "-s -r"}) {
    try {
      vopa::run_uname(option);
      ADD_FAILURE() << "accepted '" << option << "'";
    } catch (const vopa::exception& e) {
      // rfind with position 0 matches at the start alone, so this is a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind(":Error in 'run_uname'", 0), 0u) << e.what();
    }
  }
}

TEST(SystemNames, JoinTheUnameFields) {
  EXPECT_EQ(vopa::osname(),
            uname_program("-s") + " " + uname_program("-r") + ", " + uname_program("-v"));
  EXPECT_EQ(vopa::os_arch(), uname_program("-m"));
  EXPECT_EQ(vopa::os_version(), vopa::os_version_osx());
  EXPECT_EQ(vopa::os_flavor(), "");
}

}  // namespace
