/*
 * Exercises the lock file of a session, the loop that waits for it, and the question whether the
 * user is on the console. The waiting tests put a recording function in place of the pause, so
 * minutes of waiting take no time. Holder and waiter live in one process, which is why the holder
 * reported is the test's own process id.
 */
#include "session/session_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "restore_test_support.h"
#include "session/console_presence.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

TEST(session_lock, is_a_private_file_beside_the_restore_file_and_goes_with_its_holder) {
  qor_test::temp_folder folder;
  // A umask of 0 takes no bits away, so the mode 0600 checked below must come from the lock
  // itself.
  qor_test::umask_scope open_mask(0);
  const std::string file = folder.file("6162.dat");
  {
    vopa::object<vopa::lock_file> lock = qor_tesna::lock_session(file, nullptr);
    ASSERT_TRUE(lock);
    struct stat st {};
    ASSERT_EQ(::stat((file + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // One holder per file inside the process too.
    std::string holder = "unchanged";
    EXPECT_FALSE(qor_tesna::lock_session(file, &holder));
    EXPECT_EQ(holder, std::to_string(::getpid()));
  }
  EXPECT_FALSE(fs::exists(file + ".lock"));
}

// A waiter whose pauses are recorded instead of slept; the held lock goes
// after release_after pauses.
struct recorded_wait {
  qor_tesna::session_lock_wait wait;
  std::vector<long long> pauses;
  vopa::object<vopa::lock_file> held;
  std::size_t release_after = 0;
  int console_checks = 0;

  recorded_wait() {
    wait.pause = [this](long long ms) {
      pauses.push_back(ms);
      // Dropping the held lock inside the pause lets the next try succeed; with release_after at 0
      // this never happens, as the count here is at least 1.
      if (pauses.size() == release_after) held = {};
    };
  }
};

TEST(session_lock_wait, pauses_grow_to_ten_seconds_and_the_wait_is_told_once_a_minute) {
  qor_restore_test::log_lines log;
  qor_test::temp_folder folder;
  const std::string file = folder.file("6162.dat");
  recorded_wait r;
  r.held = qor_tesna::lock_session(file, nullptr);
  ASSERT_TRUE(r.held);
  // Thirty pauses make 205 s: the twenty growing ones 105 s, the ten at the limit 100 s.
  r.release_after = 30;
  std::string holder;
  vopa::object<vopa::lock_file> lock = r.wait.wait(file, "waiter", &holder);
  EXPECT_TRUE(lock);
  EXPECT_EQ(holder, std::to_string(::getpid()));

  std::vector<long long> expected;
  for (long long d = 500; d <= 10000; d += 500) expected.push_back(d);
  while (expected.size() < 30) expected.push_back(10000);
  EXPECT_EQ(r.pauses, expected);

  // Told when the waiting begins, and then on the first round at least a
  // minute after the last word: after 60, 125 and 185 s of pauses.
  EXPECT_EQ(log.ending("waiter: cannot lock session: " + std::to_string(::getpid()) + " ").size(), 4u);
}

TEST(session_lock_wait, off_the_console_the_lock_is_not_tried) {
  qor_restore_test::log_lines log;
  qor_test::temp_folder folder;
  const std::string file = folder.file("6162.dat");
  recorded_wait r;
  r.wait.wait_for_console = true;
  // False for the first three checks and true at the fourth, hence three pauses; their 3 s are too
  // short for a second word in the log.
  r.wait.on_console = [&r] { return ++r.console_checks > 3; };
  vopa::object<vopa::lock_file> lock = r.wait.wait(file, "waiter", nullptr);
  EXPECT_TRUE(lock);
  EXPECT_EQ(r.console_checks, 4);
  EXPECT_EQ(r.pauses, (std::vector<long long>{500, 1000, 1500}));
  EXPECT_EQ(log.ending("waiter: cannot lock session:  not on console").size(), 1u);
}

TEST(session_lock_wait, without_the_option_the_console_is_not_asked) {
  qor_test::temp_folder folder;
  recorded_wait r;
  // The count goes up before false is returned, so even one query would show.
  r.wait.on_console = [&r] { return ++r.console_checks, false; };
  EXPECT_TRUE(r.wait.wait(folder.file("6162.dat"), "waiter", nullptr));
  EXPECT_EQ(r.console_checks, 0);
  EXPECT_TRUE(r.pauses.empty());
}

TEST(console_presence, without_logind_the_user_is_on_the_console_and_the_log_says_so_once) {
  qor_restore_test::log_lines log;
  qor_test::temp_folder folder;
  qor_tesna::console_presence console(folder.file("no-seats/"));
  EXPECT_TRUE(console.user_on_console());
  EXPECT_TRUE(console.user_on_console());
  EXPECT_EQ(log.holding("user_on_console: systemd-logind is not running").size(), 1u);
}

}  // namespace
