/*
 * Runs vopa::lock_instance against a private base folder in which instances claim numbered
 * subfolders 1, 2, 3 and so on. The tests prepare candidates that are held, stale or unsuitable,
 * build an instance, and read from its number which ones it skipped. Two files in a numbered
 * folder carry the state: a lock on writeacc.dat says it is in use, and remove.dir says its
 * content may be wiped once the lock is gone. Candidates must be prepared, and a rival's lock
 * confirmed, before the instance is built, because the claim happens in the constructor.
 */
#include "files/lock_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files_support.h"

namespace {

namespace fs = std::filesystem;
using files_test::can_chown;
using files_test::exists;
using files_test::lock_peer;
using files_test::make_folder;
using files_test::probe_lock;
using files_test::read_file;
using files_test::stranger;
using files_test::temp_folder;
using files_test::write_file;

class LockInstance : public testing::Test {
 protected:
  std::string numbered(int n) const { return base + "/" + std::to_string(n); }

  temp_folder folder;
  // Initialised from folder, so it must stay declared after it. This is just a path: tests that
  // need the base beforehand make it themselves, the others leave that to lock_instance.
  const std::string base = folder.file("base");
};

TEST_F(LockInstance, TakesTheFirstFreeNumberAndMarksIt) {
  {
    vopa::lock_instance first(base);
    ASSERT_TRUE(first.locked());
    EXPECT_EQ(first.number(), 1);
    EXPECT_EQ(first.directory(), numbered(1));
    EXPECT_TRUE(exists(numbered(1) + "/remove.dir"));
    EXPECT_EQ(probe_lock(numbered(1) + "/writeacc.dat"), "busy");

    // Neither folder existed before the claim, so these modes are the ones lock_instance chose:
    // nothing for group or others. lstat would expose a link instead of reporting its target.
    struct stat st;
    ASSERT_EQ(::lstat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(numbered(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The first instance is still alive here, so folder 1 is refused even within the same process
    // and the count moves on to 2.
    vopa::lock_instance second(base);
    EXPECT_EQ(second.number(), 2);
  }
  // Released: the folders stay, marked for the next instance to wipe.
  EXPECT_TRUE(exists(numbered(1) + "/remove.dir"));
  // The mark without the lock file is what a cleanly ended instance leaves behind.
  EXPECT_FALSE(exists(numbered(1) + "/writeacc.dat"));
}

TEST_F(LockInstance, AnEndedInstanceFolderIsWipedBeforeItIsTaken) {
  {
    vopa::lock_instance ended(base);
    ASSERT_EQ(ended.number(), 1);
    fs::create_directories(numbered(1) + "/plugin/bin");
    write_file(numbered(1) + "/plugin/bin/lib.so", "old");
    write_file(numbered(1) + "/restore.dat", "old");
  }
  // Folder 1 now has remove.dir and no lock holder, so it is emptied and its number used again
  // instead of moving on to 2.
  vopa::lock_instance next(base);
  EXPECT_EQ(next.number(), 1);
  EXPECT_FALSE(exists(numbered(1) + "/plugin"));
  EXPECT_FALSE(exists(numbered(1) + "/restore.dat"));
  // The mark has to be there after the wipe too, or this instance's own leftovers would not be
  // cleared by its successor.
  EXPECT_TRUE(exists(numbered(1) + "/remove.dir"));
}

// Folder 1 is held by a live process; folder 2 was left by an ended one.
TEST_F(LockInstance, SkipsALiveHolderAndWipesAStaleFolder) {
  make_folder(base, 0700);
  make_folder(numbered(1), 0700);
  // Without waiting for the peer's lock, the instance could reach folder 1 first and take it.
  lock_peer peer(numbered(1) + "/writeacc.dat");
  ASSERT_TRUE(peer.wait_locked());
  make_folder(numbered(2), 0700);
  write_file(numbered(2) + "/remove.dir", "");
  write_file(numbered(2) + "/leftover", "old");

  vopa::lock_instance instance(base);
  EXPECT_EQ(instance.number(), 2);
  EXPECT_FALSE(exists(numbered(2) + "/leftover"));
  EXPECT_TRUE(exists(numbered(1) + "/writeacc.dat"));
}

// Folders that could have been put there by someone else are passed over
// and left exactly as they are; in particular a wipe never follows a link.
TEST_F(LockInstance, PassesOverFoldersThatAreNotPrivatelyOurs) {
  make_folder(base, 0700);
  const std::string outside = folder.file("outside");
  make_folder(outside, 0700);
  write_file(outside + "/remove.dir", "");
  write_file(outside + "/precious", "keep");
  fs::create_directory_symlink(outside, numbered(1));  // a link
  make_folder(numbered(2), 0755);                       // open to others
  write_file(numbered(2) + "/remove.dir", "");
  write_file(numbered(2) + "/kept", "keep");
  make_folder(numbered(3), 0700);  // a link planted as the lock file
  write_file(outside + "/victim", "precious");
  fs::create_symlink(outside + "/victim", numbered(3) + "/writeacc.dat");
  // With a plain file under the name 4, the first number that can be used is 5.
  write_file(numbered(4), "a file, not a folder");

  vopa::lock_instance instance(base);
  EXPECT_EQ(instance.number(), 5);
  EXPECT_EQ(read_file(outside + "/precious"), "keep");
  EXPECT_EQ(read_file(outside + "/victim"), "precious");
  EXPECT_TRUE(exists(outside + "/remove.dir"));
  EXPECT_EQ(read_file(numbered(2) + "/kept"), "keep");
  // Would exist if the claim had gone through the link at number 1 and locked there.
  EXPECT_FALSE(exists(outside + "/writeacc.dat"));
}

TEST_F(LockInstance, PassesOverAFolderOfAnotherUser) {
  if (!can_chown()) GTEST_SKIP() << "needs root to give a folder to another user";
  make_folder(base, 0700);
  make_folder(numbered(1), 0700);
  write_file(numbered(1) + "/remove.dir", "");
  write_file(numbered(1) + "/theirs", "keep");
  // Mode and mark are those of a folder that would be wiped and taken, so the owner is the one
  // reason left to pass it over.
  ASSERT_EQ(::chown(numbered(1).c_str(), files_test::stranger, files_test::stranger), 0);

  vopa::lock_instance instance(base);
  EXPECT_EQ(instance.number(), 2);
  EXPECT_EQ(read_file(numbered(1) + "/theirs"), "keep");
}

// The base must be ours alone: a shared folder such as /tmp, a link or a
// folder of another user gets no instance folder at all.
TEST_F(LockInstance, RefusesABaseThatIsNotPrivate) {
  make_folder(folder.file("shared"), 01777);
  // The target is private and ours, so the refusal can come only from reaching it through a link.
  const std::string real = folder.file("real");
  make_folder(real, 0700);
  fs::create_directory_symlink(real, folder.file("link"));
  for (const char* name : {"shared", "link"}) {
    SCOPED_TRACE(name);
    vopa::lock_instance instance(folder.file(name));
    EXPECT_FALSE(instance.locked());
    EXPECT_EQ(instance.number(), 0);
    EXPECT_EQ(instance.directory(), "");
  }
  EXPECT_FALSE(exists(real + "/1"));
  EXPECT_FALSE(exists(folder.file("shared/1")));

  // Returns instead of skipping, so that the checks above still count as passed.
  if (!can_chown()) return;
  make_folder(folder.file("foreign"), 0700);
  ASSERT_EQ(::chown(folder.file("foreign").c_str(), stranger, stranger), 0);
  EXPECT_FALSE(vopa::lock_instance(folder.file("foreign")).locked());
  EXPECT_FALSE(exists(folder.file("foreign/1")));
}

}  // namespace
