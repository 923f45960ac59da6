/*
 * Checks that replace_file swaps in complete new content by renaming a temporary file over the
 * path. Each test looks at the result and then at what surrounds it: a link's target, or the list
 * of names in the folder, where a forgotten temporary file would show up.
 */
#include "files/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/exception.h"
#include "files_support.h"

namespace {

using files_test::read_file;
using files_test::temp_folder;
using files_test::write_file;

// The order of directory entries is unspecified, so comparing the result with a list is reliable
// here because one name is expected.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(ReplaceFile, PutsTheWholeContentAndLeavesNoTemporaryFile) {
  temp_folder folder;
  const std::string path = folder.file("marker");
  vopa::replace_file(path, "");
  EXPECT_EQ(read_file(path), "");
  // The old text is longer than the new one: overwriting it in place without cutting would leave
  // "newonger old content".
  write_file(path, "a longer old content");
  vopa::replace_file(path, "new");
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"marker"});
}

// The rename replaces a link planted at the path; the file it pointed to
// keeps its content.
TEST(ReplaceFile, ReplacesALinkInsteadOfWritingThroughIt) {
  temp_folder folder;
  write_file(folder.file("victim"), "precious");
  std::filesystem::create_symlink(folder.file("victim"), folder.file("marker"));
  vopa::replace_file(folder.file("marker"), "mine");
  EXPECT_FALSE(std::filesystem::is_symlink(folder.file("marker")));
  EXPECT_EQ(read_file(folder.file("marker")), "mine");
  EXPECT_EQ(read_file(folder.file("victim")), "precious");
}

TEST(ReplaceFile, FailureLeavesTheOldFileAndNoTemporaryFile) {
  temp_folder folder;
  EXPECT_THROW(vopa::replace_file(folder.file("missing/marker"), "x"), vopa::exception);
  std::filesystem::create_directory(folder.file("taken"));  // a folder in the way
  // A file cannot be renamed onto a folder, not even an empty one, so this fails at the last step,
  // when a temporary file already needs cleaning up.
  EXPECT_THROW(vopa::replace_file(folder.file("taken"), "x"), vopa::exception);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"taken"});
}

}  // namespace
