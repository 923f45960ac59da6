#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "base/exception.h"

namespace qor_test {
namespace {

using namespace std::chrono_literals;

TEST(run_program_test, collects_both_streams_and_exit_code) {
  const program_result result =
      run_program({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 10s);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "out\n");
  EXPECT_EQ(result.errors, "err\n");
}

TEST(run_program_test, kills_program_that_outruns_its_limit) {
  const program_result result = run_program({"/bin/sleep", "30"}, 50ms);
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(result.exit_code, -1);
}

TEST(child_process_test, missing_program_throws) {
  EXPECT_THROW(child_process({"/nonexistent/program"}, STDOUT_FILENO, STDERR_FILENO),
               vopa::exception);
}

// The test runtime blocks signals for its own threads; the child must not
// inherit that, or SIGTERM would never reach it.
TEST(child_process_test, blocked_signals_of_the_test_are_not_inherited) {
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  child_process child({"/bin/sleep", "30"}, STDOUT_FILENO, STDERR_FILENO);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  child.stop(10s);
  EXPECT_EQ(child.describe_end(), "killed by signal " + std::to_string(SIGTERM));
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip, state;
  if (!(stat >> skip >> skip >> state)) return true;
  return state == "Z";  // ended, waiting for a parent that is not us
}

// A program that ignores SIGTERM is killed after the grace, together with
// the helper it started.
TEST(child_process_test, stop_kills_program_and_its_helpers_after_grace) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  child_process child({"/bin/sh", "-c", "trap '' TERM; /bin/sleep 30 & echo $!; wait"}, out[1],
                      STDERR_FILENO);
  close(out[1]);
  char text[32] = {};
  ASSERT_GT(read(out[0], text, sizeof text - 1), 0);
  close(out[0]);
  const pid_t helper = std::stoi(text);

  const auto start = std::chrono::steady_clock::now();
  child.stop(100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(child.describe_end(), "killed by signal " + std::to_string(SIGKILL));
  for (int i = 0; i < 500 && !process_gone(helper); ++i) usleep(2000);
  EXPECT_TRUE(process_gone(helper));
}

}  // namespace
}  // namespace qor_test
