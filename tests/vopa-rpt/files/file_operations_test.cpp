/*
 * Runs the copy, move, create and remove functions on real entries in a temporary folder. Failures
 * come as vopa::exception, and most refusals are followed by a look at the files to see that they
 * were left as they were. Hard links, symbolic links and folders with content serve as obstacles,
 * because comparing paths or following links would give the wrong answer there.
 */
#include "files/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/exception.h"
#include "files_support.h"

namespace {

using files_test::exists;
using files_test::read_file;
using files_test::temp_folder;
using files_test::write_file;

// Bytes that differ from block to block, so a lost or repeated block shows.
std::string pattern_bytes(std::size_t size) {
  // i * 7 alone repeats every 256 bytes, so blocks would look alike; i / 4099 shifts the values by
  // one every 4099 bytes. The byte at 0 is 0, while the one at 0x80000 is 524288 / 4099 = 127.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  return bytes;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

TEST(CopyFile, CopiesAcrossBlockBoundariesWithTheSourceMode) {
  temp_folder folder;
  // The copy is made with the source's mode as the mask lets it, like any
  // file made: no mask, so the mode is the source's whatever the machine's.
  qor_test::umask_scope no_mask(0);
  // Nothing at all, exactly 0x80000 bytes, and two such blocks with 17 bytes over, which gives a
  // short last piece.
  for (std::size_t size : {std::size_t{0}, std::size_t{0x80000}, std::size_t{2 * 0x80000 + 17}}) {
    SCOPED_TRACE(size);
    // The target's name changes with the size, so each round makes a new file and its mode cannot
    // be left over from an earlier copy.
    const std::string from = folder.file("from"), to = folder.file("to" + std::to_string(size));
    const std::string content = pattern_bytes(size);
    write_file(from, content);
    ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
    vopa::copy_file(from, to);
    EXPECT_EQ(read_file(to), content);
    EXPECT_EQ(mode_of(to), 0640u);
  }
}

TEST(CopyFile, CutsALongerTarget) {
  temp_folder folder;
  write_file(folder.file("from"), "short");
  // Without the cut the tail would remain and the target would read "shorth longer old content".
  write_file(folder.file("to"), "a much longer old content");
  vopa::copy_file(folder.file("from"), folder.file("to"));
  EXPECT_EQ(read_file(folder.file("to")), "short");
}

TEST(CopyFile, RefusesToCopyAFileOntoItself) {
  temp_folder folder;
  const std::string a = folder.file("a");
  write_file(a, "precious");
  // Two more names for the same file: a hard link, and a path through a link to the folder itself.
  // Comparing path strings would find neither, and opening the target with truncation would empty
  // the source before it was read.
  ASSERT_EQ(::link(a.c_str(), folder.file("hard").c_str()), 0);
  std::filesystem::create_directory_symlink(folder.path(), folder.file("via"));

  for (const std::string& other : {a, folder.file("hard"), folder.file("via/a")}) {
    SCOPED_TRACE(other);
    EXPECT_THROW(vopa::copy_file(a, other), vopa::exception);
    EXPECT_EQ(read_file(a), "precious");
  }
}

TEST(CopyFile, MissingSourceThrowsAndCreatesNothing) {
  temp_folder folder;
  // The source has to be opened before the target is made, or a failed copy would leave an empty
  // file behind.
  EXPECT_THROW(vopa::copy_file(folder.file("missing"), folder.file("to")), vopa::exception);
  EXPECT_FALSE(exists(folder.file("to")));
  write_file(folder.file("from"), "x");
  EXPECT_THROW(vopa::copy_file(folder.file("from"), folder.file("no/such/to")), vopa::exception);
}

TEST(MoveFile, RenamesOntoAFreeName) {
  temp_folder folder;
  write_file(folder.file("from"), "content");
  vopa::move_file(folder.file("from"), folder.file("to"));
  EXPECT_FALSE(exists(folder.file("from")));
  EXPECT_EQ(read_file(folder.file("to")), "content");
}

TEST(MoveFile, NeverReplacesAnExistingEntry) {
  temp_folder folder;
  write_file(folder.file("from"), "new");
  write_file(folder.file("file"), "old");
  // The link points at a name that does not exist. A check that follows links would call the name
  // free, and a plain rename would then replace the link.
  std::filesystem::create_symlink(folder.file("nowhere"), folder.file("dangling"));
  for (const char* name : {"file", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(vopa::move_file(folder.file("from"), folder.file(name)), vopa::exception);
    // An unchanged source also lets the next round start from the same state.
    EXPECT_EQ(read_file(folder.file("from")), "new");
  }
  EXPECT_EQ(read_file(folder.file("file")), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.file("dangling")));
  EXPECT_THROW(vopa::move_file(folder.file("missing"), folder.file("to")), vopa::exception);
}

TEST(CreateDirectory, CreatesOnceAndAcceptsAnExistingFolder) {
  temp_folder folder;
  const std::string path = folder.file("made");
  // With no mask, the 0755 seen below is the mode that create_directory itself asks for.
  const mode_t old_mask = ::umask(0);
  vopa::create_directory(path);
  ::umask(old_mask);
  EXPECT_EQ(mode_of(path), 0755u);
  EXPECT_NO_THROW(vopa::create_directory(path));
  EXPECT_THROW(vopa::create_directory(folder.file("no/such/parent")), vopa::exception);
}

// Reporting success with no folder there would send the caller's writes
// into failures later, far from the cause.
TEST(CreateDirectory, APlainFileInTheWayIsAFailure) {
  temp_folder folder;
  write_file(folder.file("plain"), "keep");
  EXPECT_THROW(vopa::create_directory(folder.file("plain")), vopa::exception);
  // A null list means the caller does not want the new folders reported.
  EXPECT_THROW(vopa::create_directory_tree(folder.file("plain"), 0, nullptr), vopa::exception);
  EXPECT_EQ(read_file(folder.file("plain")), "keep");
}

TEST(CreateDirectoryTree, CreatesEveryMissingParentAndListsTheNewOnes) {
  temp_folder folder;
  std::filesystem::create_directory(folder.file("a"));
  std::vector<std::string> created{"earlier"};
  // "a" is there already, so only "a/b" and "a/b/c" are added, parents first and behind what the
  // list held. Anyone removing them again has to go backwards.
  vopa::create_directory_tree(folder.file("a/b/c"), 0, &created);
  EXPECT_TRUE(std::filesystem::is_directory(folder.file("a/b/c")));
  EXPECT_EQ(created, (std::vector<std::string>{"earlier", folder.file("a/b"), folder.file("a/b/c")}));

  created.clear();
  // The trailing separator must neither fail nor add an entry.
  vopa::create_directory_tree(folder.file("a/b/c/"), 0, &created);  // all there
  EXPECT_TRUE(created.empty());
  EXPECT_NO_THROW(vopa::create_directory_tree(folder.file("d/e"), 0, nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(folder.file("d/e")));
}

TEST(CreateDirectoryTree, StartsLookingForSeparatorsAfterTheStartIndex) {
  temp_folder folder;
  const std::string base = folder.path();
  std::vector<std::string> created;
  // From the index of the "/" before "x": "x" is the first prefix made.
  vopa::create_directory_tree(base + "/x/y", base.size(), &created);
  // With "/tmp/t" as the base, the start index 6 is the "/" before "x". The search goes on behind
  // it and finds the next one at 8, so the first prefix is "/tmp/t/x" and the base itself is never
  // tried.
  EXPECT_EQ(created, (std::vector<std::string>{base + "/x", base + "/x/y"}));
}

TEST(CreateDirectoryTree, AFileOnTheWayThrows) {
  temp_folder folder;
  write_file(folder.file("plain"), "");
  std::vector<std::string> created;
  // The prefix "plain" exists but is no folder, so the walk ends there and nothing is listed as
  // created.
  EXPECT_THROW(vopa::create_directory_tree(folder.file("plain/sub"), 0, &created), vopa::exception);
  EXPECT_TRUE(created.empty());
}

TEST(RemoveAndDelete, RemoveOnlyWhatTheyAreFor) {
  temp_folder folder;
  std::filesystem::create_directory(folder.file("full"));
  write_file(folder.file("full/inside"), "");
  std::filesystem::create_directory(folder.file("empty"));
  write_file(folder.file("target"), "keep");
  std::filesystem::create_symlink(folder.file("target"), folder.file("link"));

  // Removal does not go into the folder: one with content is refused.
  EXPECT_THROW(vopa::remove_directory(folder.file("full")), vopa::exception);
  EXPECT_NO_THROW(vopa::remove_directory(folder.file("empty")));
  EXPECT_FALSE(exists(folder.file("empty")));
  // Only the link goes; the file it points to must keep its content.
  EXPECT_NO_THROW(vopa::delete_file(folder.file("link")));
  EXPECT_FALSE(exists(folder.file("link")));
  EXPECT_EQ(read_file(folder.file("target")), "keep");
  EXPECT_THROW(vopa::delete_file(folder.file("full")), vopa::exception);
  EXPECT_THROW(vopa::delete_file(folder.file("missing")), vopa::exception);
  // Nothing here holds a lock on this file, yet the call must throw and leave it in place.
  EXPECT_THROW(vopa::delete_locked_file(folder.file("target")), vopa::exception);
  EXPECT_TRUE(exists(folder.file("target")));
}

}  // namespace
