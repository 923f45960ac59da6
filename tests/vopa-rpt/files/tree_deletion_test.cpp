/*
 * Checks that delete_recursive removes a tree without following links out of it. The fixture
 * builds a tree whose links lead into a neighbouring folder, each test deletes one path, and the
 * neighbour's files are then read back to prove that they survived.
 */
#include "files/tree_deletion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "files_support.h"

namespace {

namespace fs = std::filesystem;
using files_test::exists;
using files_test::read_file;
using files_test::temp_folder;
using files_test::write_file;

// A tree to delete beside a folder that must survive, with links from the
// tree into the survivor at several depths.
class TreeDeletion : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.file("outside/deep"));
    write_file(folder.file("outside/keep.txt"), "keep");
    write_file(folder.file("outside/deep/keep.txt"), "keep too");

    fs::create_directories(folder.file("tree/a/b/c"));
    write_file(folder.file("tree/top.txt"), "1");
    write_file(folder.file("tree/a/b/c/leaf.txt"), "2");
    write_file(folder.file("tree/.hidden"), "3");
    // A pipe has no content to walk and opening it for reading could block, so it has to be
    // unlinked by name.
    ASSERT_EQ(::mkfifo(folder.file("tree/a/pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(folder.file("outside"), folder.file("tree/to_outside"));
    fs::create_directory_symlink(folder.file("outside/deep"), folder.file("tree/a/b/to_deep"));
    fs::create_symlink(folder.file("outside/keep.txt"), folder.file("tree/a/to_file"));
    // The target does not exist, so a check that follows links would take this entry for missing
    // and the folder would not become empty.
    fs::create_symlink(folder.file("nowhere"), folder.file("tree/dangling"));
  }

  // Reads the contents and not just the names, so a file that was emptied through a link is
  // noticed too.
  void expect_outside_intact() {
    EXPECT_EQ(read_file(folder.file("outside/keep.txt")), "keep");
    EXPECT_EQ(read_file(folder.file("outside/deep/keep.txt")), "keep too");
  }

  temp_folder folder;
};

TEST_F(TreeDeletion, RemovesTheWholeTreeAndNothingALinkPointsTo) {
  vopa::delete_recursive(folder.file("tree"));
  EXPECT_FALSE(exists(folder.file("tree")));
  expect_outside_intact();
}

// Here the link is the starting path itself, not something met during the walk, so the first step
// must not follow it either.
TEST_F(TreeDeletion, ALinkToAFolderIsRemovedAsALink) {
  vopa::delete_recursive(folder.file("tree/to_outside"));
  EXPECT_FALSE(exists(folder.file("tree/to_outside")));
  EXPECT_TRUE(exists(folder.file("tree/top.txt")));
  expect_outside_intact();
}

TEST_F(TreeDeletion, ASingleFileIsDeleted) {
  vopa::delete_recursive(folder.file("tree/top.txt"));
  EXPECT_FALSE(exists(folder.file("tree/top.txt")));
  // A leaf elsewhere in the tree shows that deleting a file does not spread to its surroundings.
  EXPECT_TRUE(exists(folder.file("tree/a/b/c/leaf.txt")));
}

TEST_F(TreeDeletion, AMissingPathThrows) {
  EXPECT_THROW(vopa::delete_recursive(folder.file("missing")), vopa::exception);
  // The path runs through the dangling link, so it cannot be resolved and counts as missing.
  EXPECT_THROW(vopa::delete_recursive(folder.file("tree/dangling/x")), vopa::exception);
  expect_outside_intact();
}

}  // namespace
