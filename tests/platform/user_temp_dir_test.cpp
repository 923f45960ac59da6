/*
 * Exercises the choice of a user's temporary folder from the environment, and the creation or
 * acceptance of an owner-only folder, against real files on disk. The fixture gives each case its
 * own root folder and a known environment, and the cases plant folders, links and files under that
 * root. A refusal shows as an empty string with the reason in errno, so both are checked. The
 * environment belongs to the whole process, so these cases must not run on threads beside others
 * that read or change it.
 */
#include "platform/user_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs each case with HOME, TMPDIR and XDG_RUNTIME_DIR under a fresh
// temporary folder and puts the caller's values back afterwards.
class UserTempDir : public testing::Test {
 protected:
  void SetUp() override {
    // The root is made before TMPDIR is unset, so it lands in the caller's own temporary folder.
    // mkdtemp writes the final name over the X characters, which is why it gets the string's own
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "user_temp_dir_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    for (const char* name : kVariables) saved.emplace_back(name, value_of(name));
    set("HOME", (root / "home").string());
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  void TearDown() override {
    // An empty optional marks a variable that was unset, which must be unset again; restoring it
    // as an empty string would leave it defined.
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    fs::remove_all(root);
  }

  // Copies the value, because the pointer from getenv may stop being valid once the variable is
  // set or unset.
  static std::optional<std::string> value_of(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  std::string make_dir(const std::string& name, fs::perms mode = fs::perms::owner_all) {
    const fs::path p = root / name;
    fs::create_directory(p);
    // The mode is set separately since creation is subject to the umask: under 022 a folder asked
    // for as 0777 would come out 0755 and no longer be writable by others.
    fs::permissions(p, mode);
    return p.string();
  }

  static constexpr const char* kVariables[] = {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"};
  fs::path root;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(UserTempDir, PrefersTmpdirThenXdgRuntimeDir) {
  const std::string tmpdir = make_dir("tmpdir");
  const std::string xdg = make_dir("xdg");
  struct Case {
    const char* tmpdir;
    const char* xdg;
    std::string expected;
  };
  // A null pointer stands for an unset variable and "" for one that is set but empty; the third
  // row shows that an empty TMPDIR is passed over just like an unset one.
  const Case cases[] = {
      {tmpdir.c_str(), xdg.c_str(), tmpdir},
      {tmpdir.c_str(), nullptr, tmpdir},
      {"", xdg.c_str(), xdg},
      {nullptr, xdg.c_str(), xdg},
  };
  for (const Case& c : cases) {
    if (c.tmpdir) set("TMPDIR", c.tmpdir);
    else ::unsetenv("TMPDIR");
    if (c.xdg) set("XDG_RUNTIME_DIR", c.xdg);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::user_temp_dir(), c.expected)
        << "TMPDIR=" << (c.tmpdir ? c.tmpdir : "(unset)")
        << " XDG_RUNTIME_DIR=" << (c.xdg ? c.xdg : "(unset)");
  }
}

// With only one variable set, a bad path must end in failure and not in a fallback to some default
// folder.
TEST_F(UserTempDir, ChosenVariableMustNameAnExistingDirectory) {
  std::ofstream((root / "file").string()) << "x";
  struct Case {
    const char* variable;
    std::string value;
    int error;
  };
  const Case cases[] = {
      {"TMPDIR", (root / "missing").string(), ENOENT},
      {"TMPDIR", (root / "file").string(), ENOTDIR},
      {"XDG_RUNTIME_DIR", (root / "missing").string(), ENOENT},
      {"XDG_RUNTIME_DIR", (root / "file").string(), ENOTDIR},
  };
  for (const Case& c : cases) {
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    set(c.variable, c.value);
    // Cleared for each row so that an error left by the previous one cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(platform::user_temp_dir(), "") << c.variable << "=" << c.value;
    EXPECT_EQ(errno, c.error) << c.variable << "=" << c.value;
  }
}

TEST_F(UserTempDir, PrivateDirIsCreatedOwnerOnly) {
  const std::string path = (root / "private").string();
  ASSERT_EQ(platform::private_user_dir(path), path);
  struct stat st;
  // lstat does not follow links, so a symbolic link at this path would fail the directory check
  // below.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds it and accepts it.
  EXPECT_EQ(platform::private_user_dir(path), path);
}

TEST_F(UserTempDir, PrivateDirRefusesWhatAnotherUserCouldControl) {
  // The link's target is itself an owner-only folder, so the refusal with ELOOP can only come from
  // the link.
  const std::string good = make_dir("good");
  fs::create_directory_symlink(good, root / "link");
  std::ofstream((root / "file").string()) << "x";
  make_dir("world_writable", fs::perms::all);
  make_dir("group_writable", fs::perms::owner_all | fs::perms::group_all);
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"link", ELOOP},
      {"file", ENOTDIR},
      {"world_writable", EACCES},
      {"group_writable", EACCES},
      {"missing_parent/dir", ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(platform::private_user_dir((root / c.name).string()), "") << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
}

TEST_F(UserTempDir, PrivateDirRefusesForeignOwner) {
  // Only root can give a folder away. The folder keeps mode 0700, which leaves its owner as the
  // one reason for the refusal.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to plant a folder of another user";
  const std::string foreign = make_dir("foreign");
  ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
  errno = 0;
  EXPECT_EQ(platform::private_user_dir(foreign), "");
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
