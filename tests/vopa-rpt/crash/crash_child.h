#pragma once

// Crash scenarios run in a child process: the test program started again,
// in a fresh folder, with VOPA_CRASH_SCENARIO naming the scenario. Instead
// of running tests, the child starts the runtime as usual, runs the scenario
// (which ends the process) and is looked at from outside: how it ended,
// what it wrote to standard error and which files it left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"

namespace crash_test {

constexpr const char* scenario_variable = "VOPA_CRASH_SCENARIO";
constexpr const char* error_file = "child.err";
// A scenario that returns ends the child with this code.
constexpr int scenario_returned = 3;

inline std::map<std::string, std::function<void()>>& scenarios() {
  static std::map<std::string, std::function<void()>> table;
  return table;
}

// Adds a scenario at static initialisation: a namespace-scope
// `const crash_test::scenario name("name", body);`.
struct scenario {
  scenario(const std::string& name, std::function<void()> body) { scenarios()[name] = std::move(body); }
};

// In a child, runs its scenario before the first test; the environment's
// set-up comes after main has started the runtime.
class scenario_environment : public testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv(scenario_variable);
    if (name == nullptr) return;
    const auto found = scenarios().find(name);
    if (found != scenarios().end()) found->second();
    std::_Exit(scenario_returned);
  }
};

inline testing::Environment* const registered_environment =
    testing::AddGlobalTestEnvironment(new scenario_environment);

// The crash handler must see the faults itself, so the child's
// AddressSanitizer (when there is one) leaves those signals and the
// alternate stacks alone.
inline std::string child_asan_options() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited ? std::string(inherited) + ":" : "";
  return options +
         "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:"
         "use_sigaltstack=0";
}

// One finished child.
struct crash_run {
  pid_t pid = -1;
  std::string end;     // "exit code N", "killed by signal N" or "running"
  std::string errors;  // its standard error
  std::vector<std::string> files;  // the names it left in its folder

  bool has_file(const std::string& name) const {
    return std::find(files.begin(), files.end(), name) != files.end();
  }
};

// The base name of the test program, as the crash files are named.
inline std::string program_name() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// Runs the scenario in a child working in `folder` and waits for its end.
inline crash_run run_scenario(const std::string& name, const qor_test::temp_folder& folder) {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // env executes the program in its own process, so the child's id is the
  // test program's.
  const std::vector<std::string> argv = {"/usr/bin/env",
                                         std::string(scenario_variable) + "=" + name,
                                         "ASAN_OPTIONS=" + child_asan_options(), program,
                                         "--gtest_filter=" + filter};
  const int errors = ::open(folder.file(error_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  crash_run run;
  {
    qor_test::child_process child(argv, errors, errors, folder.path());
    ::close(errors);
    run.pid = child.pid();
    EXPECT_TRUE(child.wait_for(std::chrono::seconds(60))) << "scenario " << name << " did not end";
    child.stop(std::chrono::milliseconds(100));
    run.end = child.describe_end();
  }
  run.errors = qor_test::read_file(folder.file(error_file));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    if (entry.path().filename() != error_file) run.files.push_back(entry.path().filename().string());
  std::sort(run.files.begin(), run.files.end());
  return run;
}

// The crash files of process `number` (a process id or its last digit).
inline std::string crash_file(long number, const std::string& extension) {
  return program_name() + "." + std::to_string(number) + extension;
}

}  // namespace crash_test
