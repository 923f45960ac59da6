/*
 * Checks two ways to list a folder: by pattern, through find_files and find_files_os, and entry by
 * entry through read_dir. Neither reports the end or a missing folder by throwing: find_files adds
 * nothing, fetch_path gives null and next gives an empty string.
 */
#include "files/file_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files_support.h"

namespace {

using files_test::temp_folder;
using files_test::write_file;

std::vector<std::string> found(const std::string& pattern) {
  std::vector<std::string> paths;
  vopa::find_files(paths, pattern);
  return paths;
}

TEST(FindFiles, GivesMatchesInSortedOrder) {
  temp_folder folder;
  // Made out of order, so the sorted result cannot simply be the order of creation.
  for (const char* name : {"b.txt", "a.txt", "c.log", "a.log"}) write_file(folder.file(name), "");
  EXPECT_EQ(found(folder.file("*.txt")),
            (std::vector<std::string>{folder.file("a.txt"), folder.file("b.txt")}));
  EXPECT_EQ(found(folder.file("a.*")),
            (std::vector<std::string>{folder.file("a.log"), folder.file("a.txt")}));
}

TEST(FindFiles, AppendsAndSkipsDotEntries) {
  temp_folder folder;
  write_file(folder.file(".hidden"), "");
  std::vector<std::string> paths{"earlier"};
  // By the usual pattern rules ".*" also matches "." and "..", which must not reach the caller.
  // What the vector held before stays in front.
  vopa::find_files(paths, folder.file(".*"));
  EXPECT_EQ(paths, (std::vector<std::string>{"earlier", folder.file(".hidden")}));
}

TEST(FindFiles, NoMatchGivesNoPaths) {
  temp_folder folder;
  EXPECT_TRUE(found(folder.file("*.none")).empty());
  EXPECT_TRUE(found("/no/such/folder/*").empty());
  vopa::find_files_os nothing(folder.file("*"));
  EXPECT_EQ(nothing.fetch_path(), nullptr);
  EXPECT_EQ(nothing.fetch_path(), nullptr);
}

TEST(ReadDir, GivesEveryEntryButDotsThenEmpty) {
  temp_folder folder;
  write_file(folder.file("one"), "");
  std::filesystem::create_directory(folder.file("two"));
  write_file(folder.file(".three"), "");

  vopa::read_dir dir(folder.path());
  std::vector<std::string> names;
  // An empty string can mark the end because no folder entry has an empty name.
  for (std::string name = dir.next(); !name.empty(); name = dir.next()) names.push_back(name);
  // The system gives entries in no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".three", "one", "two"}));
  EXPECT_EQ(dir.next(), "");  // stays at the end
}

// A missing folder and a plain file look just like an empty folder here; a caller who must tell
// them apart has to ask separately.
TEST(ReadDir, UnreadableFolderEndsAtOnce) {
  temp_folder folder;
  write_file(folder.file("plain"), "");
  EXPECT_EQ(vopa::read_dir(folder.file("missing")).next(), "");
  EXPECT_EQ(vopa::read_dir(folder.file("plain")).next(), "");
}

TEST(ReadDir, ValidFileRefusesOnlyTheDots) {
  EXPECT_FALSE(vopa::read_dir::valid_file("."));
  EXPECT_FALSE(vopa::read_dir::valid_file(".."));
  EXPECT_TRUE(vopa::read_dir::valid_file("..."));
  EXPECT_TRUE(vopa::read_dir::valid_file(".x"));
}

}  // namespace
