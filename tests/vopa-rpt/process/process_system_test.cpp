// process::system_immediate and process::system against /bin/sh and
// coreutils as the programs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "process/process.h"
#include "process_test_support.h"
#include "support/test_files.h"

namespace {

using namespace process_test;

// Ample for programs that end by themselves; the time-out tests pass 1 instead to stay short.
constexpr long wait_seconds = 5;

// One program with the output and status it should give. A status from 0 up is an exit code, a
// negative one the signal that ended the program: SIGTERM is 15, hence -15. A program that cannot
// be executed gives 127, as in a shell.
struct run_case {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string output;
  long long status;
};

// GoogleTest finds this by argument type and shows the name in messages instead of the raw bytes
// of the struct.
void PrintTo(const run_case& c, std::ostream* out) { *out << c.name; }

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique within the table.
std::string case_name(const testing::TestParamInfo<run_case>& info) { return info.param.name; }

// Every case sees A=b=c in its environment, a value that holds the
// separator of name and value itself.
class with_environment : public testing::TestWithParam<run_case> {
 protected:
  void SetUp() override {
    // Copied at once, since the setenv that follows may invalidate the pointer from getenv.
    if (const char* old = ::getenv("A")) m_old = old;
    ::setenv("A", "b=c", 1);
  }
  void TearDown() override {
    if (m_old)
      ::setenv("A", m_old->c_str(), 1);
    else
      ::unsetenv("A");
    // Comparing text rather than a count makes a failure show the pid and state of the child left
    // behind.
    EXPECT_EQ(describe(children_of_this_process()), "");
  }
  // Stays empty when A was not set, so that TearDown removes it instead of setting it to an empty
  // value.
  std::optional<std::string> m_old;
};

const std::vector<run_case> status_cases = {
    {"prints_nothing", "/bin/true", {}, "", 0},
    {"exit_code", "/bin/sh", {"-c", "printf abc; exit 3"}, "abc", 3},
    {"exit_code_255", "/bin/sh", {"-c", "exit 255"}, "", 255},
    {"killed_by_term", "/bin/sh", {"-c", "kill -TERM $$"}, "", -15},
    {"killed_by_kill", "/bin/sh", {"-c", "kill -KILL $$"}, "", -9},
    {"found_on_the_path", "sh", {"-c", "echo found"}, "found\n", 0},
    {"missing_program", "/nonexistent/program", {}, "", 127},
    {"missing_bare_name", "no-such-program-of-qortesna", {}, "", 127},
    {"not_executable", "/etc/passwd", {}, "", 127},
    {"environment_value_with_equals", "/usr/bin/printenv", {"A"}, "b=c\n", 0},
};

// A class for each function, because instantiating a shared one would run every case through both
// tests.
class system_immediate_runs : public with_environment {};

TEST_P(system_immediate_runs, returns_the_output_and_the_status) {
  const run_case& c = GetParam();
  // No exit code or negated signal can be 1000, so a status that was never filled in shows up.
  long long status = 1000;
  EXPECT_EQ(vopa::process::system_immediate(c.program, c.args, &status, wait_seconds), c.output);
  EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    table, system_immediate_runs,
    testing::ValuesIn([] {
      // Works on a copy, which keeps the additions below out of the system suite.
      std::vector<run_case> cases = status_cases;
      // Arguments reach the program as they are: no shell sees them.
      cases.push_back({"no_shell_words",
                       "/bin/echo",
                       {"a  b", "$A", ";", "*", "`id`", "'q'"},
                       "a  b $A ; * `id` 'q'\n",
                       0});
      // Standard input is /dev/null: a program that reads it ends at once.
      cases.push_back({"input_cannot_hang", "/bin/cat", {}, "", 0});
      // The output closes well before the program ends; its status is
      // still the real one.
      cases.push_back(
          {"output_closed_before_the_end", "/bin/sh", {"-c", "printf early; exec >&-; sleep 0.3; exit 7"},
           "early", 7});
      return cases;
    }()),
    case_name);

class system_runs : public with_environment {};

TEST_P(system_runs, returns_the_status) {
  const run_case& c = GetParam();
  EXPECT_EQ(vopa::process::system(c.program, c.args, wait_seconds), c.status);
}

INSTANTIATE_TEST_SUITE_P(table, system_runs, testing::ValuesIn([] {
                           // Their output goes to the test's own, so only the
                           // cases that print nothing.
                           std::vector<run_case> cases;
                           for (const run_case& c : status_cases)
                             if (c.output.empty()) cases.push_back(c);
                           cases.push_back({"false", "/bin/false", {}, "", 1});
                           return cases;
                         }()),
                         case_name);

TEST(system_immediate, large_outputs_arrive_whole) {
  std::string numbers;
  // Over a megabyte of text, far more than a pipe holds, so it has to be read while the program is
  // still writing.
  for (int i = 1; i <= 200000; ++i) numbers += std::to_string(i) + "\n";
  EXPECT_EQ(vopa::process::system_immediate("/usr/bin/seq", {"1", "200000"}, nullptr, wait_seconds),
            numbers);
  // Nothing but null bytes: the output must be taken by length, not as a C string.
  EXPECT_EQ(
      vopa::process::system_immediate("/usr/bin/head", {"-c", "1048576", "/dev/zero"}, nullptr,
                                       wait_seconds),
      std::string(1048576, '\0'));
}

TEST(system_immediate, a_silent_program_is_killed_at_the_time_out) {
  long long status = 1000;
  try {
    vopa::process::system_immediate("/bin/sleep", {"10"}, &status, 1);
    ADD_FAILURE() << "no time-out";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'read'");
  }
  // The time-out is reported by the exception alone; the status variable keeps its old value.
  EXPECT_EQ(status, 1000);
  EXPECT_EQ(describe(children_of_this_process()), "");
}

TEST(system_immediate, a_program_still_running_after_its_output_closed_is_killed_at_the_time_out) {
  qor_test::temp_folder folder;
  const std::string pid_file = folder.file("pid");
  long long status = 1000;
  // The argument after the -c script becomes $0, which hands over the file name without quoting.
  // Since the output has ended before the limit, the call returns it with status -1 instead of
  // throwing.
  EXPECT_EQ(vopa::process::system_immediate(
                "/bin/sh", {"-c", "exec >&-; sleep 10 & echo $! > \"$0\"; wait", pid_file}, &status, 1),
            "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(describe(children_of_this_process()), "");
  // What the program started went with it.
  const pid_t grandchild = static_cast<pid_t>(std::atol(qor_test::read_file(pid_file).c_str()));
  // An unreadable pid file gives 0, and has_ended(0) would be true because /proc has no such
  // entry.
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return has_ended(grandchild); }));
}

TEST(system, a_time_out_kills_the_program_and_what_it_started) {
  qor_test::temp_folder folder;
  const std::string pid_file = folder.file("pid");
  try {
    // The background sleep is the shell's child, not the test's, so killing the shell alone would
    // leave it running.
    vopa::process::system("/bin/sh", {"-c", "sleep 10 & echo $! > \"$0\"; wait", pid_file}, 1);
    ADD_FAILURE() << "no time-out";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'system'");
  }
  EXPECT_EQ(describe(children_of_this_process()), "");
  const pid_t grandchild = static_cast<pid_t>(std::atol(qor_test::read_file(pid_file).c_str()));
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return has_ended(grandchild); }));
}

TEST(system, detached_returns_at_once_and_the_program_runs_on_its_own) {
  qor_test::temp_folder folder;
  const std::string stat_file = folder.file("stat");
  // A time-out of -1 selects the detached start, where 0 says nothing about how the program ends.
  // As /proc/self means whoever reads it, cp copies its own entry.
  EXPECT_EQ(vopa::process::system("/bin/cp", {"/proc/self/stat", stat_file}, -1), 0);
  // The intermediate child is reaped, the program is no child of ours.
  EXPECT_EQ(describe(children_of_this_process()), "");

  proc_stat program;
  // The file can be seen before cp has filled it; the newline that ends a stat line shows that it
  // is complete.
  ASSERT_TRUE(eventually([&] {
    const std::string text = qor_test::read_file(stat_file);
    if (text.empty() || text.back() != '\n') return false;
    program = parse_stat(text);
    return true;
  }));
  EXPECT_NE(program.parent, ::getpid());
  EXPECT_NE(program.session, ::getsid(0));
}

}  // namespace
