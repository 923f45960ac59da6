#include "files/standard_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/exception.h"

namespace {

// Sets or unsets an environment variable for one scope.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value) : m_name(name) {
    if (const char* old = ::getenv(name)) m_old = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~scoped_env() {
    if (m_old) ::setenv(m_name, m_old->c_str(), 1);
    else ::unsetenv(m_name);
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(UserDir, HomeFirstThenTmpdir) {
  {
    scoped_env home("HOME", "/home/someone");
    scoped_env tmp("TMPDIR", "/var/tmp/someone");
    EXPECT_EQ(vopa::user_dir(), "/home/someone");
    EXPECT_EQ(vopa::desktop_dir(), "/home/someone/Desktop");
  }
  {
    scoped_env home("HOME", nullptr);
    scoped_env tmp("TMPDIR", "/var/tmp/someone");
    EXPECT_EQ(vopa::user_dir(), "/var/tmp/someone");
  }
  {
    scoped_env home("HOME", "");
    scoped_env tmp("TMPDIR", nullptr);
    EXPECT_THROW(vopa::user_dir(), vopa::exception);
    EXPECT_THROW(vopa::desktop_dir(), vopa::exception);
  }
}

TEST(TempPath, TmpdirUnchangedElseTmp) {
  {
    scoped_env tmp("TMPDIR", "/some/where/");
    EXPECT_EQ(vopa::get_temp_path(), "/some/where/");
  }
  scoped_env tmp("TMPDIR", nullptr);
  EXPECT_EQ(vopa::get_temp_path(), "/tmp");
}

TEST(ExePath, IsTheCanonicalPathOfThisProgram) {
  const std::string path = vopa::get_exe_path();
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(path.front(), '/');
}

}  // namespace
