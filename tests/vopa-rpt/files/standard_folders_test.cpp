/*
 * Checks how the user, desktop and temporary folders are derived from HOME and TMPDIR, and that
 * the program path comes out canonical. The variables belong to the whole process, so they are set
 * through scoped objects.
 */
#include "files/standard_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "support/env_scope.h"

namespace {

TEST(UserDir, HomeFirstThenTmpdir) {
  {
    qor_test::env_scope home("HOME", "/home/someone");
    qor_test::env_scope tmp("TMPDIR", "/var/tmp/someone");
    EXPECT_EQ(vopa::user_dir(), "/home/someone");
    EXPECT_EQ(vopa::desktop_dir(), "/home/someone/Desktop");
  }
  {
    qor_test::env_scope home("HOME", nullptr);
    qor_test::env_scope tmp("TMPDIR", "/var/tmp/someone");
    EXPECT_EQ(vopa::user_dir(), "/var/tmp/someone");
  }
  {
    // An empty HOME counts as unset. With TMPDIR gone as well there is no last resort, unlike
    // get_temp_path, which falls back to /tmp.
    qor_test::env_scope home("HOME", "");
    qor_test::env_scope tmp("TMPDIR", nullptr);
    EXPECT_THROW(vopa::user_dir(), vopa::exception);
    EXPECT_THROW(vopa::desktop_dir(), vopa::exception);
  }
}

TEST(TempPath, TmpdirUnchangedElseTmp) {
  {
    // The trailing slash is kept, so callers may get a path with or without one.
    qor_test::env_scope tmp("TMPDIR", "/some/where/");
    EXPECT_EQ(vopa::get_temp_path(), "/some/where/");
  }
  qor_test::env_scope tmp("TMPDIR", nullptr);
  EXPECT_EQ(vopa::get_temp_path(), "/tmp");
}

TEST(ExePath, IsTheCanonicalPathOfThisProgram) {
  const std::string path = vopa::get_exe_path();
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(path.front(), '/');
}

}  // namespace
