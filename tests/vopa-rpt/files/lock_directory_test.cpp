#include "files/lock_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/paths.h"
#include "files_support.h"

namespace {

namespace fs = std::filesystem;
using files_test::exists;
using files_test::lock_peer;
using files_test::probe_lock;
using files_test::temp_folder;
using files_test::write_file;

TEST(LockDirectory, CreatesAndHoldsTheFolderThenRemovesItWhenEmpty) {
  temp_folder folder;
  const std::string store = folder.file("store");
  {
    vopa::lock_directory lock(store, "");
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(lock.directory(), store);
    EXPECT_EQ(probe_lock(store + "/writeacc.dat"), "busy");
  }
  EXPECT_FALSE(exists(store));
}

TEST(LockDirectory, KeepsAFolderThatIsNotEmpty) {
  temp_folder folder;
  const std::string store = folder.file("store");
  {
    vopa::lock_directory lock(store, "");
    ASSERT_TRUE(lock.locked());
    write_file(store + "/unpacked.bin", "data");
  }
  EXPECT_TRUE(exists(store + "/unpacked.bin"));
  EXPECT_FALSE(exists(store + "/writeacc.dat"));
}

// Package extraction: the folder another process holds is passed over for
// the first free numbered sibling.
TEST(LockDirectory, MovesToANumberedSiblingWhileAnotherProcessHoldsTheFolder) {
  temp_folder folder;
  const std::string store = folder.file("store");
  fs::create_directory(store);
  lock_peer peer(store + "/writeacc.dat");
  ASSERT_TRUE(peer.wait_locked());
  {
    vopa::lock_directory lock(store, "");
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(lock.directory(), store + "_1");
    EXPECT_EQ(probe_lock(store + "_1/writeacc.dat"), "busy");
  }
  EXPECT_FALSE(exists(store + "_1"));
  EXPECT_TRUE(exists(store + "/writeacc.dat"));  // the peer's stays

  // Within the process too: the second claim gets the next sibling.
  vopa::lock_directory first(folder.file("plugins"), "");
  vopa::lock_directory second(folder.file("plugins"), "");
  EXPECT_EQ(first.directory(), folder.file("plugins"));
  EXPECT_EQ(second.directory(), folder.file("plugins_1"));
}

TEST(LockDirectory, WithANameTheCandidatesAreNamedAfterIt) {
  temp_folder folder;
  const std::string base = folder.file("work");
  fs::create_directory(base);
  vopa::lock_directory held(base, "pkg");
  ASSERT_TRUE(held.locked());
  EXPECT_EQ(held.directory(), base);  // the folder itself comes first

  vopa::lock_directory next(base, "pkg");
  ASSERT_TRUE(next.locked());
  EXPECT_EQ(next.directory(), base + "pkg_1");
}

TEST(LockDirectory, AnEmptyDirectoryMeansTheCurrentFolder) {
  temp_folder folder;
  const std::string saved = vopa::get_current_dir();
  vopa::change_current_dir(folder.path());
  {
    vopa::lock_directory lock("", "pkg");
    EXPECT_TRUE(lock.locked());
    EXPECT_EQ(lock.directory(), fs::canonical(folder.path()).string());
  }
  vopa::change_current_dir(saved);
}

// Where nothing can be created the claim gives up instead of trying forever.
TEST(LockDirectory, GivesUpWhenNoCandidateCanBeMade) {
  temp_folder folder;
  write_file(folder.file("plain"), "");
  vopa::lock_directory lock(folder.file("plain/store"), "");
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(lock.directory(), "");
}

// A link planted in place of the lock file refuses that candidate; the
// file it points to is left alone.
TEST(LockDirectory, PassesOverALinkPlantedAsTheLockFile) {
  temp_folder folder;
  const std::string store = folder.file("store");
  fs::create_directory(store);
  write_file(folder.file("victim"), "precious");
  fs::create_symlink(folder.file("victim"), store + "/writeacc.dat");
  vopa::lock_directory lock(store, "");
  EXPECT_EQ(lock.directory(), store + "_1");
  EXPECT_EQ(files_test::read_file(folder.file("victim")), "precious");
}

}  // namespace
