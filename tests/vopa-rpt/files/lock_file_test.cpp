#include "files/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files_support.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using files_test::exists;
using files_test::lock_peer;
using files_test::probe_lock;
using files_test::read_file;
using files_test::temp_folder;
using files_test::write_file;

const std::string self = std::to_string(::getpid());

TEST(LockFile, HoldsTheFileAgainstOtherProcessesAndDeletesItOnRelease) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  {
    vopa::lock_file lock(path);
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(lock.locked_by(), self);
    EXPECT_EQ(probe_lock(path), "busy");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_EQ(probe_lock(path), "missing");
}

TEST(LockFile, TakesOverAStaleFileAndDropsItsContent) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  write_file(path, "left by a crashed holder");
  vopa::lock_file lock(path);
  ASSERT_TRUE(lock.locked());
  EXPECT_EQ(read_file(path), "");
}

// Another process's lock stops us at once; once that process has ended, its
// file is ours.
TEST(LockFile, SeesAnotherProcessHoldingTheLockUntilItEnds) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  lock_peer peer(path);
  ASSERT_TRUE(peer.wait_locked());

  {
    vopa::lock_file lock(path);
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(lock.locked_by(), std::to_string(peer.pid()));
  }
  EXPECT_TRUE(exists(path));  // a failed attempt leaves the holder's file

  peer.stop();
  vopa::lock_file lock(path);
  EXPECT_TRUE(lock.locked());
  EXPECT_EQ(probe_lock(path), "busy");
}

TEST(LockFile, NoOneHoldsAFreeOrMissingFile) {
  temp_folder folder;
  write_file(folder.file("free"), "");
  vopa::lock_file missing_folder(folder.file("no/such/app.lock"));
  EXPECT_FALSE(missing_folder.locked());
  EXPECT_EQ(missing_folder.locked_by(), "");
  {
    vopa::lock_file lock(folder.file("free"));
    ASSERT_TRUE(lock.locked());
  }
  // Released and deleted: nothing to ask about.
  EXPECT_EQ(vopa::lock_file(folder.file("no/such/app.lock")).locked_by(), "");
}

// The same file under other names is still one lock within the process, and
// the refused objects neither hold it nor, when they go, release it.
TEST(LockFile, OneHolderPerFileInTheProcessWhateverTheSpelling) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  vopa::lock_file first(path);
  ASSERT_TRUE(first.locked());
  fs::create_directory_symlink(folder.path(), folder.file("via"));
  ASSERT_EQ(::link(path.c_str(), folder.file("other_name").c_str()), 0);

  for (const std::string& spelling :
       {path, folder.file("./app.lock"), folder.file("via/app.lock"), folder.file("other_name")}) {
    SCOPED_TRACE(spelling);
    {
      errno = 0;
      vopa::lock_file second(spelling);
      EXPECT_EQ(errno, EAGAIN);
      EXPECT_FALSE(second.locked());
      EXPECT_EQ(second.locked_by(), self);
      EXPECT_EQ(first.locked_by(), self);
    }
    EXPECT_EQ(probe_lock(path), "busy");
    EXPECT_TRUE(exists(path));
  }
}

// fcntl locks vanish when the process closes any descriptor of the file.
// Asking who holds it must not be such a close.
TEST(LockFile, AskingWhoHoldsItKeepsOurLock) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  vopa::lock_file first(path);
  ASSERT_TRUE(first.locked());
  {
    vopa::lock_file second(folder.file("./app.lock"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(second.locked_by(), self);
  }
  EXPECT_EQ(probe_lock(path), "busy");
}

TEST(LockFile, ThreadsOfOneProcessTakeTurns) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  std::atomic<int> inside{0}, clashes{0}, turns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        vopa::lock_file lock(path);
        if (!lock.locked()) continue;
        if (inside.fetch_add(1) != 0) clashes.fetch_add(1);
        turns.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_GT(turns.load(), 0);
}

// A holder deletes the file before letting go, so a rival may lock a file
// that is no longer at the path. Python processes that follow the same rules
// race us for the lock; anyone who got in while someone else was in counts
// a clash.
TEST(LockFile, NeverHoldsAFileTheHolderHasAlreadyDeleted) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  const std::string marker = folder.file("inside");
  const std::string script =
      "import fcntl, os, sys, time\n"
      "path, marker = sys.argv[1], sys.argv[2]\n"
      "end = time.monotonic() + float(sys.argv[3])\n"
      "rounds = clashes = 0\n"
      "while time.monotonic() < end:\n"
      "    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o664)\n"
      "    try:\n"
      "        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
      "        os.stat(path).st_ino == os.fstat(fd).st_ino or 1 / 0\n"
      "    except (OSError, ZeroDivisionError):\n"
      "        os.close(fd)\n"
      "        continue\n"
      "    rounds += 1\n"
      "    try:\n"
      "        os.close(os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))\n"
      "        os.unlink(marker)\n"
      "    except FileExistsError:\n"
      "        clashes += 1\n"
      "    os.unlink(path)\n"
      "    os.close(fd)\n"
      // One write each, so the two peers' lines cannot interleave.
      "os.write(1, f\"{rounds} {clashes}\\n\".encode())\n";

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<qor_test::child_process>> peers;
  for (int i = 0; i < 2; ++i)
    peers.push_back(std::make_unique<qor_test::child_process>(
        std::vector<std::string>{"/usr/bin/python3", "-c", script, path, marker, "1.5"}, out[1],
        out[1]));
  ::close(out[1]);

  int our_rounds = 0, our_clashes = 0;
  while (peers[0]->running() || peers[1]->running()) {
    {
      vopa::lock_file lock(path);
      if (!lock.locked()) continue;
      ++our_rounds;
      const int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0) {
        ++our_clashes;
        continue;
      }
      ::close(fd);
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
      ::unlink(marker.c_str());
    }
    // Outside the lock for a moment, so that the peers get their turns on a
    // loaded machine too.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  std::istringstream words(said);
  int peer_rounds = 0, peer_clashes = 0;
  for (int i = 0; i < 2; ++i) {
    int rounds = -1, clashes = -1;
    words >> rounds >> clashes;
    ASSERT_TRUE(words && rounds >= 0 && clashes >= 0) << said;
    peer_rounds += rounds;
    peer_clashes += clashes;
  }
  EXPECT_EQ(our_clashes, 0);
  EXPECT_EQ(peer_clashes, 0) << said;
  EXPECT_GT(our_rounds, 0);
  EXPECT_GT(peer_rounds, 0);
}

// A link or a second name planted at the lock's path must not get another
// file locked, emptied or, on release, deleted.
TEST(LockFile, RefusesWhatIsNotAPlainFileOfItsOwn) {
  temp_folder folder;
  write_file(folder.file("victim"), "precious");
  fs::create_symlink(folder.file("victim"), folder.file("link.lock"));
  ASSERT_EQ(::link(folder.file("victim").c_str(), folder.file("hard.lock").c_str()), 0);
  ASSERT_EQ(::mkfifo(folder.file("pipe.lock").c_str(), 0600), 0);
  fs::create_directory(folder.file("folder.lock"));

  const struct {
    const char* name;
    int error;
  } cases[] = {{"link.lock", ELOOP}, {"hard.lock", EPERM}, {"pipe.lock", EPERM},
               {"folder.lock", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      errno = 0;
      vopa::lock_file lock(folder.file(c.name));
      EXPECT_EQ(errno, c.error);
      EXPECT_FALSE(lock.locked());
    }
    EXPECT_TRUE(exists(folder.file(c.name)));
  }
  EXPECT_EQ(read_file(folder.file("victim")), "precious");
  EXPECT_EQ(probe_lock(folder.file("victim")), "free");
}

TEST(LockFile, ReleaseLeavesAFileThatReplacedOurs) {
  temp_folder folder;
  const std::string path = folder.file("app.lock");
  {
    vopa::lock_file lock(path);
    ASSERT_TRUE(lock.locked());
    ASSERT_EQ(::rename(path.c_str(), folder.file("moved").c_str()), 0);
    write_file(path, "someone else's");
  }
  EXPECT_EQ(read_file(path), "someone else's");
}

}  // namespace
