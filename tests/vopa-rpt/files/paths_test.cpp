/*
 * Checks the path helpers in two groups: dirname, basename and fix_separators work on the text
 * alone and accept both slashes and backslashes, while expand_filename and the current-folder
 * calls consult the file system. The text helpers are driven by a table and an in-place edit. The
 * others compare against the canonical form of a temporary folder and depend on the process-wide
 * working folder, which the fixture saves and restores.
 */
#include "files/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "files_support.h"

namespace {

using files_test::temp_folder;

struct split_case {
  const char* path;
  const char* folder;  // dirname
  const char* name;    // basename
};

class PathSplit : public testing::TestWithParam<split_case> {};

TEST_P(PathSplit, GivesFolderAndLastComponent) {
  const split_case& c = GetParam();
  EXPECT_EQ(vopa::dirname(c.path), c.folder) << c.path;
  EXPECT_EQ(vopa::basename(c.path), c.name) << c.path;
}

// The last slash is cut first, then a backslash in either part. For a\b/c that gives a\b and c,
// then the folder shrinks to a; for /a\b it gives / and a\b, then the name shrinks to b. Without a
// separator the folder is a dot, and a trailing separator leaves the name empty.
INSTANTIATE_TEST_SUITE_P(
    Table, PathSplit,
    testing::Values(split_case{"/a/b", "/a", "b"}, split_case{"/a", "/", "a"},
                    split_case{"a/b", "a", "b"}, split_case{"a", ".", "a"},
                    split_case{"/a/b/", "/a/b", ""}, split_case{"/a/", "/a", ""},
                    split_case{"/", "/", ""}, split_case{"", ".", ""},
                    // drive letters and backslashes
                    split_case{"c:\\x", "c:\\", "x"}, split_case{"c:\\d\\x", "c:\\d", "x"},
                    split_case{"a\\b", "a", "b"}, split_case{"x", ".", "x"},
                    split_case{"c:", ".", "c:"},
                    // a backslash is cut after the last slash
                    split_case{"a\\b/c", "a", "c"}, split_case{"/a\\b", "/", "b"}));

// One character is exchanged for one, so the doubled backslash becomes a doubled slash and is not
// merged.
TEST(PathSeparators, TurnsEveryBackslashIntoASlash) {
  std::string path = "c:\\a\\\\b/c\\";
  vopa::fix_separators(path);
  EXPECT_EQ(path, "c:/a//b/c/");
}

// Every case changes the working folder, so each puts it back.
class ExpandFilename : public testing::Test {
 protected:
  void SetUp() override {
    saved = vopa::get_current_dir();
    // The temporary folder may itself be reached through a link, so expected results are built on
    // its resolved path.
    canonical = std::filesystem::canonical(folder.path()).string();
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time that object goes.
  void TearDown() override { vopa::change_current_dir(saved); }

  temp_folder folder;
  std::string canonical;
  std::string saved;
};

TEST_F(ExpandFilename, ResolvesLinksAndDots) {
  std::filesystem::create_directory(folder.file("real"));
  std::filesystem::create_directory_symlink(folder.file("real"), folder.file("link"));
  // The link leads to real, the two dots go up from there to the temporary folder, and real is
  // entered again.
  EXPECT_EQ(vopa::expand_filename(folder.file("link/./../real")), canonical + "/real");
  EXPECT_EQ(vopa::expand_filename(folder.file("link")), canonical + "/real");
}

TEST_F(ExpandFilename, KeepsMissingComponentsBelowTheNearestExistingFolder) {
  std::filesystem::create_directory_symlink(folder.path(), folder.file("link"));
  // The link exists and is resolved; the missing rest is appended as written.
  EXPECT_EQ(vopa::expand_filename(folder.file("link/missing")), canonical + "/missing");
  EXPECT_EQ(vopa::expand_filename(folder.file("link/no/such/file")), canonical + "/no/such/file");
  EXPECT_EQ(vopa::expand_filename("/"), "/");
}

TEST_F(ExpandFilename, PutsAMissingRelativeNameInTheCanonicalCurrentFolder) {
  vopa::change_current_dir(folder.path());
  EXPECT_EQ(vopa::get_current_dir(), canonical);
  EXPECT_EQ(vopa::expand_filename("missing.txt"), canonical + "/missing.txt");
  files_test::write_file(folder.file("here.txt"), "x");
  EXPECT_EQ(vopa::expand_filename("here.txt"), canonical + "/here.txt");
}

// A backslash is part of a file name here: the missing name must stay
// whole, not lose what comes before the backslash.
TEST_F(ExpandFilename, KeepsABackslashInAMissingName) {
  // basename would give just y for this path, so its splitting rule must not be applied here.
  EXPECT_EQ(vopa::expand_filename(folder.file("x\\y")), canonical + "/x\\y");
}

TEST(CurrentFolder, ChangingToAMissingFolderThrows) {
  const std::string before = vopa::get_current_dir();
  EXPECT_THROW(vopa::change_current_dir("/no/such/folder"), vopa::exception);
  EXPECT_EQ(vopa::get_current_dir(), before);
}

}  // namespace
