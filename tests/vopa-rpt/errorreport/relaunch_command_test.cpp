#include "errorreport/relaunch_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "support/test_files.h"

namespace {

using words = std::vector<std::string>;

struct split_case {
  const char* text;
  words expected;
};

TEST(SplitArgumentWords, FollowsTheQuotingRules) {
  const split_case cases[] = {
      {"a \"b c\" '' d", {"a", "b c", "", "d"}},
      {"  lead   trail  ", {"lead", "trail"}},
      {"x\"y'z", {"xyz"}},               // quotes inside a word are dropped
      {"'it\"s here'", {"it\"s here"}},  // the other quote stays in a quoted word
      {"\"a\"b", {"a", "b"}},            // the closing quote ends the word
      {"\"open word", {"open word"}},
      {"\"", {""}},
      {"", {}},
      {"   ", {}},
  };
  for (const split_case& c : cases)
    EXPECT_EQ(vopa::split_argument_words(c.text), c.expected) << "[" << c.text << "]";
}

std::string overflow_text(const std::string& program, const words& arguments) {
  try {
    vopa::check_relaunch_fits(program, arguments);
    return "fits";
  } catch (const vopa::exception& e) {
    return e.what();
  }
}

TEST(RelaunchCommand, MustFitTheFixedMemory) {
  const std::string longest_program(1023, 'p');
  EXPECT_EQ(overflow_text(longest_program, {longest_program}), "fits");
  EXPECT_EQ(overflow_text(longest_program + "p", {"p"}), "buffer_overflow");

  // One argument: two pointers, then the string with its NUL.
  const std::size_t room = 2048 - 2 * sizeof(char*) - 1;
  EXPECT_EQ(overflow_text("p", {std::string(room, 'a')}), "fits");
  EXPECT_EQ(overflow_text("p", {std::string(room + 1, 'a')}), "buffer_overflow");

  // Pointers alone fill the block: no room for the strings.
  const std::size_t pointers_only = 2048 / sizeof(char*) - 1;
  EXPECT_EQ(overflow_text("p", words(pointers_only, "")), "buffer_overflow");
  EXPECT_EQ(overflow_text("p", words(2048 / (sizeof(char*) + 1) - 1, "")), "fits");
}

// Starts the prepared command the way the final crash call does, with a
// signal blocked in the starting thread, and waits for it.
TEST(RelaunchCommand, StartsThePreparedProgramWithNoSignalBlocked) {
  qor_test::temp_folder folder;
  const std::string out = folder.file("out.txt");
  const std::string script =
      "printf '%s|' \"$@\" > \"$0\"; grep '^SigBlk' /proc/self/status >> \"$0\"";
  vopa::prepare_relaunch("/bin/sh", {"sh", "-c", script, out, "b c", "", "--upload-error-report"});
  EXPECT_STREQ(vopa::relaunch_program(), "/bin/sh");
  EXPECT_STREQ(vopa::relaunch_arguments()[4], "b c");
  EXPECT_EQ(vopa::relaunch_arguments()[7], nullptr);

  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  const pid_t child = vopa::start_relaunch();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(qor_test::read_file(out), "b c||--upload-error-report|SigBlk:\t0000000000000000\n");

  vopa::clear_relaunch();
  EXPECT_STREQ(vopa::relaunch_program(), "");
  EXPECT_EQ(vopa::start_relaunch(), -1);
}

}  // namespace
