/*
 * Runs small system programs, mostly shell one-liners, to check how children are started, fed,
 * read and stopped. The cases go from run_program, which does everything in one call, through
 * child_process and its signals to piped_child and its line-wise reading and writing. Waits that
 * should succeed get a generous 10 s, while those meant to run out are between 0 and 100 ms.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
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

// On a timeout run_program returns before it asks for the exit code, so the default -1 remains.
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
  // With SIGTERM still blocked the child would outlast the 10 s grace and end by SIGKILL, which
  // the text below tells apart.
  child.stop(10s);
  EXPECT_EQ(child.describe_end(), "killed by signal " + std::to_string(SIGTERM));
}

// The stat line begins like "1234 (sleep) S", so the third word is the state as long as the
// program name has no blank. No such file means the process is gone.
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
  // An ignored signal stays ignored across fork and exec, so the helper ignores SIGTERM as well
  // and only the group's SIGKILL ends it.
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
  // stop() waits for the shell alone; the helper is not the test's child, so its end is polled
  // for, up to 500 times 2 ms.
  for (int i = 0; i < 500 && !process_gone(helper); ++i) usleep(2000);
  EXPECT_TRUE(process_gone(helper));
}

// A server as tests meet it: it reports its port on the first line, talks
// some more, says when it is ready and then runs until it is stopped.
TEST(piped_child_test, reads_lines_as_they_come_while_the_program_runs) {
  piped_child server({"/bin/sh", "-c", "echo 4711; echo noise; echo 'ACCEPT now'; exec sleep 30"});
  EXPECT_EQ(server.read_line(10s), std::optional<std::string>("4711"));
  EXPECT_TRUE(server.wait_for_line("ACCEPT", 10s));
  EXPECT_TRUE(server.process().running());
  EXPECT_EQ(server.read_line(20ms), std::nullopt);  // silent, not ended
  // At limit 0 the silent pipe gives nothing more, so finish() stops the program and returns what
  // was read, including lines already handed out. A signal ended it, hence the exit code -1.
  EXPECT_EQ(server.finish(0ms), "4711\nnoise\nACCEPT now\n");
  EXPECT_FALSE(server.process().running());
  EXPECT_EQ(server.process().exit_code(), -1);
}

TEST(piped_child_test, end_of_output_ends_reading) {
  piped_child child({"/bin/sh", "-c", "echo first; printf 'no newline'"});
  EXPECT_EQ(child.read_line(10s), std::optional<std::string>("first"));
  EXPECT_EQ(child.read_line(10s), std::nullopt);  // a last line without '\n' is no line
  // The unfinished line holds the text, but read_line() hands out whole lines only; finish() still
  // returns it.
  EXPECT_FALSE(child.wait_for_line("newline", 10s));
  EXPECT_EQ(child.finish(10s), "first\nno newline");
  EXPECT_EQ(child.process().exit_code(), 0);
}

TEST(piped_child_test, input_reaches_the_program_and_finish_collects_its_answer) {
  // In fixed mode the write end closes with the constructor, so cat meets the end of its input and
  // exits by itself.
  piped_child cat({"/bin/cat"}, piped_child::errors::shown, "posted bytes");
  EXPECT_EQ(cat.finish(10s), "posted bytes");
  EXPECT_EQ(cat.process().exit_code(), 0);
}

TEST(piped_child_test, writable_input_takes_lines_while_the_program_runs) {
  piped_child cat({"/bin/cat"}, piped_child::errors::shown, "first\n",
                  piped_child::stdin_mode::writable);
  EXPECT_EQ(cat.read_line(10s), "first");
  ASSERT_TRUE(cat.write_input("second\n"));
  EXPECT_EQ(cat.read_line(10s), "second");
  // Without this cat would keep waiting for input, and finish() would stop it at the limit instead
  // of seeing exit code 0.
  cat.close_input();
  EXPECT_EQ(cat.finish(10s), "first\nsecond\n");
  EXPECT_EQ(cat.process().exit_code(), 0);
  // Closed: later writes fail.
  EXPECT_FALSE(cat.write_input("late\n"));
}

TEST(piped_child_test, writes_to_a_child_that_has_gone_fail) {
  piped_child gone({"/bin/true"}, piped_child::errors::shown, "",
                   piped_child::stdin_mode::writable);
  EXPECT_EQ(gone.finish(10s), "");
  // finish() has reaped the child, and the test's copy of the child's socket end closed with the
  // constructor, so no reader is left and send() fails.
  EXPECT_FALSE(gone.write_input(std::string(1 << 20, 'x')));
}

// 1 << 20 is 1048576 bytes against a pipe's usual 65536. The non-blocking write comes up short,
// and the constructor throws before starting cat.
TEST(piped_child_test, input_larger_than_a_pipe_holds_throws) {
  EXPECT_THROW(piped_child({"/bin/cat"}, piped_child::errors::shown, std::string(1 << 20, 'x')),
               vopa::exception);
}

TEST(piped_child_test, standard_error_goes_where_asked) {
  // One shell writes both lines in turn, so the merged order is fixed.
  const struct {
    piped_child::errors errors;
    std::string output;
  } cases[] = {
      {piped_child::errors::merged, "out\nerr\n"},
      {piped_child::errors::dropped, "out\n"},
      {piped_child::errors::shown, "out\n"},  // in the test's log
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.errors));
    piped_child child({"/bin/sh", "-c", "echo out; echo err >&2"}, c.errors);
    EXPECT_EQ(child.finish(10s), c.output);
  }
}

}  // namespace
}  // namespace qor_test
