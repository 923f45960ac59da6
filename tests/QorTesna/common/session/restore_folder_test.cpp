/*
 * Checks where restore files live, how their folder is made private, which paths pass as restore
 * files and which entries on disk are read. Tests that touch the disk or the environment first
 * make a private_home, which turns HOME and XDG_STATE_HOME to a temporary folder;
 * make_restore_folder then creates the real place below it. Refusals arrive as
 * restore_file_refused and are kept apart from other failures.
 */
#include "session/restore_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "restore_test_support.h"
#include "support/exception_text.h"
#include "support/test_files.h"

namespace {

// Cases print as their names.
template <class Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
  return out << c.name;
}

namespace fs = std::filesystem;
using qor_restore_test::private_home;

// lstat looks at the entry itself and does not follow a link. The mask drops the file type and
// keeps the permission bits with setuid, setgid and sticky.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What the refusal of the argument says; "" when it is accepted.
std::string refusal_of(const std::string& argument) {
  // Only a refusal is turned into text; another exception passes through and fails the test.
  try {
    qor_tesna::checked_restore_path(argument);
  } catch (const qor_tesna::restore_file_refused& e) {
    return e.description();
  }
  return "";
}

struct state_home_case {
  const char* name;
  const char* xdg;  // null: unset
  const char* below_home;
};

class restore_folder_place : public testing::TestWithParam<state_home_case> {};

TEST_P(restore_folder_place, follows_the_state_home) {
  private_home home;
  // private_home has already set the variable, so the null case must remove it and not just leave
  // it alone.
  if (GetParam().xdg)
    ::setenv("XDG_STATE_HOME", GetParam().xdg, 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(qor_tesna::restore_folder(), home.path() + GetParam().below_home);
}

INSTANTIATE_TEST_SUITE_P(
    cases, restore_folder_place,
    testing::Values(state_home_case{"unset", nullptr, "/.local/state/qortesna/restore"},
                    state_home_case{"empty", "", "/.local/state/qortesna/restore"},
                    // Relative values are invalid and ignored.
                    state_home_case{"relative", "state", "/.local/state/qortesna/restore"}),
    [](const testing::TestParamInfo<state_home_case>& info) { return info.param.name; });

TEST(restore_folder, an_absolute_state_home_is_used) {
  private_home home;
  EXPECT_EQ(qor_tesna::restore_folder(), home.state() + "/qortesna/restore");
}

TEST(restore_folder, is_made_private_on_the_way_down) {
  private_home home;
  // With a umask of 0 nothing is taken from the modes asked for, so 0700 on all three levels must
  // come from the code under test.
  qor_test::umask_scope open_mask(0);
  EXPECT_EQ(qor_tesna::make_restore_folder(), home.folder());
  EXPECT_EQ(mode_of(home.state()), 0700u);
  EXPECT_EQ(mode_of(home.state() + "/qortesna"), 0700u);
  EXPECT_EQ(mode_of(home.folder()), 0700u);
}

TEST(restore_folder, an_open_folder_is_closed) {
  private_home home;
  fs::create_directories(home.folder());
  // Set by chmod, since the mode that create_directories gives depends on the umask.
  ASSERT_EQ(::chmod(home.folder().c_str(), 0777), 0);
  qor_tesna::make_restore_folder();
  EXPECT_EQ(mode_of(home.folder()), 0700u);
}

TEST(restore_folder, a_link_in_its_place_is_refused) {
  private_home home;
  fs::create_directories(home.state() + "/qortesna");
  fs::create_directories(home.file("elsewhere"));
  // 0755 differs from the 0700 that the folder would get, so a mode change that went through the
  // link would show in the last check.
  ASSERT_EQ(::chmod(home.file("elsewhere").c_str(), 0755), 0);
  fs::create_directory_symlink(home.file("elsewhere"), home.folder());
  EXPECT_NE(qor_test::failure_of([] { qor_tesna::make_restore_folder(); }), "");
  EXPECT_EQ(mode_of(home.file("elsewhere")), 0755u);
}

TEST(restore_folder, a_file_is_named_after_the_session_id_in_hexadecimal) {
  EXPECT_EQ(qor_tesna::restore_file_path("/r", "ab"), "/r/6162.dat");
  // Each byte gives two digits, with a leading zero for 0x01, and 0xff must not be widened as a
  // negative char.
  EXPECT_EQ(qor_tesna::restore_file_path("/r", "\xff\x01"), "/r/ff01.dat");
}

TEST(restore_folder, restore_file_names) {
  // One or more lowercase hexadecimal digits and then ".dat" make a name; the number of digits may
  // be odd, as in "0.dat".
  for (const char* good : {"6162.dat", "0.dat", "abcdef0123456789.dat"})
    EXPECT_TRUE(qor_tesna::is_restore_file_name(good)) << good;
  for (const char* bad : {".dat", "6162.DAT", "ABCD.dat", "6162.dat.lock", "61 62.dat", "x.dat", "6162", "../6162.dat",
                          "6162.datx", ""})
    EXPECT_FALSE(qor_tesna::is_restore_file_name(bad)) << bad;
}

TEST(restore_path, only_a_restore_file_name_inside_the_folder_passes) {
  private_home home;
  qor_tesna::make_restore_folder();
  const std::string folder = home.folder();
  // No such file exists here, so the path alone is judged.
  EXPECT_EQ(qor_tesna::checked_restore_path(folder + "/6162.dat"), folder + "/6162.dat");
  // The folder is compared resolved: another spelling of it is the same.
  EXPECT_EQ(qor_tesna::checked_restore_path(folder + "/../restore/./6162.dat"), folder + "/6162.dat");
  // The first three have a good name in a wrong folder, the next two a bad name in the right
  // folder; then come a path without a name and one that is wrong in both.
  EXPECT_NE(refusal_of(home.file("6162.dat")), "");
  EXPECT_NE(refusal_of(home.state() + "/qortesna/6162.dat"), "");
  EXPECT_NE(refusal_of(folder + "/sub/6162.dat"), "");
  EXPECT_NE(refusal_of(folder + "/notes.txt"), "");
  EXPECT_NE(refusal_of(folder + "/6162.dat.lock"), "");
  EXPECT_NE(refusal_of(folder + "/"), "");
  EXPECT_NE(refusal_of("/etc/passwd"), "");
}

TEST(restore_path, a_relative_name_counts_from_the_working_folder) {
  private_home home;
  qor_tesna::make_restore_folder();
  // The working folder belongs to the whole process, so it is put back at the end, before the
  // temporary home goes away.
  const std::string before = fs::current_path().string();
  fs::current_path(home.folder());
  EXPECT_EQ(refusal_of("6162.dat"), "");
  fs::current_path(home.path());
  EXPECT_NE(refusal_of("6162.dat"), "");
  fs::current_path(before);
}

// How a prepared entry at the file's place is read.
enum class outcome { read, refused, failed };

outcome read_outcome(const std::string& path, std::string* content = nullptr) {
  // Handlers are tried in order, so the refusal has to stand before the general vopa::exception to
  // be told apart.
  try {
    std::string got = qor_tesna::read_restore_file(path);
    if (content) *content = got;
    return outcome::read;
  } catch (const qor_tesna::restore_file_refused&) {
    return outcome::refused;
  } catch (const vopa::exception&) {
    return outcome::failed;
  }
}

TEST(restore_file_read, only_a_plain_small_file_is_read) {
  private_home home;
  const std::string folder = qor_tesna::make_restore_folder();
  const std::string file = folder + "/6162.dat";

  qor_test::write_file(file, "content");
  std::string content;
  EXPECT_EQ(read_outcome(file, &content), outcome::read);
  EXPECT_EQ(content, "content");

  // The limit itself is still allowed; one byte more is refused.
  qor_test::write_file(file, std::string(qor_tesna::max_restore_file_size, 'x'));
  EXPECT_EQ(read_outcome(file), outcome::read);
  qor_test::write_file(file, std::string(qor_tesna::max_restore_file_size + 1, 'x'));
  EXPECT_EQ(read_outcome(file), outcome::refused);

  fs::remove(file);
  // A missing file is a failure, not a refusal.
  EXPECT_EQ(read_outcome(file), outcome::failed);

  // The target is a plain small file that would be read by its own path, so the refusal is due to
  // the link.
  qor_test::write_file(home.file("target"), "secret");
  fs::create_symlink(home.file("target"), file);
  EXPECT_EQ(read_outcome(file), outcome::refused);
  fs::remove(file);

  // A plain blocking open of a fifo without a writer would wait for ever, so this step also shows
  // that reading does not hang.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_outcome(file), outcome::refused);
  fs::remove(file);

  fs::create_directory(file);
  EXPECT_EQ(read_outcome(file), outcome::refused);
}

TEST(restore_file_read, a_file_of_another_user_is_refused) {
  // Without root chown would fail and the case could not be set up.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  private_home home;
  const std::string file = qor_tesna::make_restore_folder() + "/6162.dat";
  qor_test::write_file(file, "content");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  // Root could open the file all the same, so the refusal comes from its owner and not from
  // missing permission.
  EXPECT_EQ(read_outcome(file), outcome::refused);
}

}  // namespace
