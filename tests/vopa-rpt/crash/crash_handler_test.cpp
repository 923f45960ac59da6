/*
 * Crashes child processes in chosen ways and checks from outside how each one ended, what it
 * printed and which files it left. The scenario table is filled at static initialisation in parent
 * and child alike; a test passes a name to run_scenario, and the matching entry runs in the child.
 * The two processes share no memory, so a scenario reports back through small marker files in the
 * temporary folder. The last test needs no child, because its call is forwarded and does not
 * crash.
 */
#include "crash/crash_handler.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime_hooks.h"
#include "crash/crash_call.h"
#include "crash/process_end.h"
#include "crash_child.h"
#include "platform/crash/alt_signal_stack.h"
#include "support/test_files.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// --- what the scenarios do in the child -----------------------------------

// Writes a small file in the current folder with system calls only, as
// code on the crash path must.
void write_marker(const char* name, const char* text, int flags) {
  // The caller's flag decides what an existing file means: O_APPEND adds to it, O_TRUNC replaces
  // its text, and O_EXCL makes the open fail so the file stays as it is.
  const int fd = ::open(name, O_WRONLY | O_CREAT | flags, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(fd, text, std::strlen(text));
  ::close(fd);
}

// The final crash call of the scenarios: one byte per run.
void mark_final_call() { write_marker("final_call.txt", "x", O_APPEND); }

void bad_access() {
  // A PROT_NONE page refuses every access, so the store below raises SIGSEGV. The volatile access
  // keeps the compiler from dropping a store whose value is not read.
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// The xor clears ecx, so div has a zero divisor and Linux delivers SIGFPE. It is assembly because
// a C++ division by zero is undefined and might not reach the processor.
void divide_by_zero() { asm volatile("xor %%ecx, %%ecx\n\tdiv %%ecx" ::: "eax", "ecx", "edx"); }

void breakpoint_trap() { asm volatile("int3"); }

// Stays true, but as an atomic it is read on each call, so the compiler cannot treat the recursion
// as one that has no way out.
std::atomic<bool> keep_recursing{true};

int recurse(int depth) {
  // Each call needs at least these 512 bytes, so a stack of 8 MiB, for example, is gone after at
  // most 16384 calls.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!keep_recursing.load()) return frame[0];
  // Reading frame[0] after the inner call returns keeps the frame in use. As a plain tail call
  // this could become a loop that uses no more stack.
  return recurse(depth + 1) + frame[0];
}

// A thread as the runtime starts them, with an alternate signal stack,
// that runs out of stack.
void overflow_a_thread() {
  std::thread([] {
    // Must exist before the recursion starts: once the thread's own stack is used up, a signal
    // handler has no room to run on it.
    platform::alt_signal_stack stack;
    recurse(0);
  }).detach();
  // Returning here would let the child end with scenario_returned, perhaps before the thread has
  // overflowed.
  for (;;) ::pause();
}

// Busy threads, and a final crash call that tells whether they still run.
std::atomic<long> ticks{0};

// Returns only after 100000 ticks, so counting is known to be under way before the caller goes on
// to crash.
void start_busy_threads(int count) {
  for (int i = 0; i < count; ++i)
    std::thread([] {
      for (;;) ticks.fetch_add(1, std::memory_order_relaxed);
    }).detach();
  while (ticks.load() < 100000) std::this_thread::yield();
}

void report_whether_frozen() {
  const long before = ticks.load();
  // The pause is 50 ms. A thread that still runs adds ticks in that time, so an unchanged count
  // means the threads stand still.
  timespec pause{0, 50 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
  write_marker("threads.txt", ticks.load() == before ? "frozen" : "running", O_TRUNC);
}

// Two threads that fault at the same moment.
void fault_twice_at_once() {
  // Each thread adds one and then spins until the count is 2, so neither faults before the other
  // has started. Spinning instead of sleeping keeps the two faults close together.
  static std::atomic<int> ready{0};
  for (int i = 0; i < 2; ++i)
    std::thread([] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      bad_access();
    }).detach();
  for (;;) ::pause();
}

// Installs the handler. A core file of a test program under a sanitizer
// runs to hundreds of megabytes, so files in the way of both core names
// make the core writer fail at once (the sequence goes on regardless); the
// "core" scenario alone writes one.
void install_handler() {
  const std::string prefix = crash_test::program_name() + ".";
  // For process 4127 this creates the program's name with .4127.core and with .7.core, the second
  // for limited names. Below 10 both names are equal, and the second open simply fails on O_EXCL.
  for (const long number : {static_cast<long>(::getpid()), static_cast<long>(::getpid() % 10)})
    write_marker((prefix + std::to_string(number) + ".core").c_str(), "", O_EXCL);
  vopa::enable_debug_dump();
}

// The handler and the final call must be in place before body runs. Should body return, the child
// ends with exit code 3, which the tests tell apart from a kill.
void crashing(void (*body)()) {
  install_handler();
  vopa::set_crash_call(mark_final_call);
  body();
}

// Constructing the elements is what registers them; the array itself is not read again. A repeated
// name would replace the earlier entry.
const crash_test::scenario scenarios[] = {
    {"bad_access", [] { crashing(bad_access); }},
    {"core",
     [] {
       // Calls enable_debug_dump directly, since install_handler would put files in the way of the
       // core this scenario wants.
       vopa::enable_debug_dump();
       bad_access();
     }},
    {"abort", [] { crashing(std::abort); }},
    {"drop_dead", [] { crashing(vopa::drop_dead); }},
    {"arithmetic", [] { crashing(divide_by_zero); }},
    {"breakpoint", [] { crashing(breakpoint_trap); }},
    {"stack_overflow", [] { crashing(overflow_a_thread); }},
    {"two_faults", [] { crashing(fault_twice_at_once); }},
    {"limited",
     [] {
       vopa::limit_debug_dumps();
       crashing(bad_access);
     }},
    {"final_call_removed",
     [] {
       install_handler();
       vopa::set_crash_call(mark_final_call);
       vopa::set_crash_call(nullptr);
       bad_access();
     }},
    {"final_call_faults",
     [] {
       install_handler();
       vopa::set_crash_call([] {
         // The mark comes before the fault, so a second run of this call would show as "xx" in the
         // file.
         mark_final_call();
         bad_access();
       });
       bad_access();
     }},
    {"frozen_on_fault",
     [] {
       install_handler();
       start_busy_threads(3);
       vopa::set_crash_call(report_whether_frozen);
       bad_access();
     }},
    {"running_on_abort",
     [] {
       install_handler();
       start_busy_threads(3);
       vopa::set_crash_call(report_whether_frozen);
       std::abort();
     }},
    {"host_drop_dead",
     [] {
       install_handler();
       // As in a plug-in bound to a host whose drop_dead returned.
       vopa::x_drop_dead = [] { write_marker("host.txt", "called", O_TRUNC); };
       vopa::drop_dead();
     }},
    {"silent_normal",
     [] {
       install_handler();
       // Set so that a missing final_call.txt proves the call was skipped, not that there was none
       // to run.
       vopa::set_crash_call(mark_final_call);
       vopa::silent_terminate(true);
     }},
    {"silent_kill",
     [] {
       install_handler();
       vopa::set_crash_call(mark_final_call);
       vopa::silent_terminate(false);
     }},
    {"fault_in_fork_child",
     [] {
       install_handler();
       vopa::set_crash_call(mark_final_call);
       // The forked process inherits the signal handlers and the final call, so files would appear
       // if the inherited handler did its full work there.
       const pid_t child = ::fork();
       if (child == 0) {
         // A core limit of zero keeps the kernel from writing a core file when the default action
         // ends the process.
         const rlimit no_core{0, 0};
         ::setrlimit(RLIMIT_CORE, &no_core);
         bad_access();
         ::_exit(0);
       }
       int status = 0;
       ::waitpid(child, &status, 0);
       // A death by signal gives "signal 11", for example; otherwise the raw wait status is
       // written, so an exit code of 1 would read "status 256".
       const std::string result = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                      : "status " + std::to_string(status);
       write_marker("result.txt", result.c_str(), O_TRUNC);
       // Ends with 0 so that the test can tell a completed scenario from one that returned, which
       // gives 3.
       std::_Exit(0);
     }},
};

// --- what the tests look at ------------------------------------------------

const std::string killed = "killed by signal 9";

std::string text_of(const qor_test::temp_folder& folder, const std::string& name) {
  return qor_test::read_file(folder.file(name));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The crash reports among the files a child left.
std::vector<std::string> reports_of(const crash_test::crash_run& run) {
  std::vector<std::string> reports;
  for (const std::string& name : run.files) {
    // Only the part from the last dot counts, so the .core files made by install_handler are not
    // taken for reports.
    const std::string extension = std::filesystem::path(name).extension().string();
    if (extension == ".crash" || extension == ".minicrash") reports.push_back(name);
  }
  return reports;
}

// Every fatal fault and an abort leave both reports, say what was caught,
// run the final crash call once and end by SIGKILL.
struct crash_case {
  const char* scenario;
  const char* caught;  // the handler's line on standard error
};

// GoogleTest finds this by argument-dependent lookup and shows the scenario's name in place of the
// raw bytes of the struct.
void PrintTo(const crash_case& c, std::ostream* out) { *out << c.scenario; }

class crash_paths : public testing::TestWithParam<crash_case> {};

TEST_P(crash_paths, leave_both_reports_and_run_the_final_call_once) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario(GetParam().scenario, folder);

  // Signal 9 shows that the crash path ended the process itself; the default action for a bad
  // access would give signal 11.
  EXPECT_EQ(run.end, killed) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr(GetParam().caught));
  const std::string report = text_of(folder, crash_test::crash_file(run.pid, ".crash"));
  const std::string short_report = text_of(folder, crash_test::crash_file(run.pid, ".minicrash"));
  EXPECT_THAT(report, HasSubstr(" Crashed:\n"));
  EXPECT_THAT(report, HasSubstr("Binary Images:\n"));
  EXPECT_THAT(short_report, StartsWith("Thread "));
  // The short report holds a single thread, while the full one lists the others as well.
  EXPECT_EQ(count_of(short_report, "Thread "), 1u) << short_report;
  EXPECT_EQ(text_of(folder, "final_call.txt"), "x");
}

// The numbers are Linux signals: 4 is SIGILL, 5 SIGTRAP, 8 SIGFPE and 11 SIGSEGV. The closing
// newline matters, because without it 4 would also match 42. Scenario names become part of the
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    crash_handler, crash_paths,
    testing::Values(crash_case{"bad_access", "Application crash handler caught exception: 11\n"},
                    crash_case{"abort", "Application crash handler caught abort\n"},
                    crash_case{"drop_dead", "Application crash handler caught exception: 4\n"},
                    crash_case{"arithmetic", "Application crash handler caught exception: 8\n"},
                    crash_case{"breakpoint", "Application crash handler caught exception: 5\n"},
                    crash_case{"stack_overflow", "Application crash handler caught exception: 11\n"}),
    [](const testing::TestParamInfo<crash_case>& info) { return std::string(info.param.scenario); });

TEST(crash_handler, two_threads_faulting_at_once_make_one_report_with_one_crashed_thread) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("two_faults", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  // Both threads write to the same standard error, so a second pass through the handler would show
  // as a second line.
  EXPECT_EQ(count_of(run.errors, "Application crash handler caught"), 1u) << run.errors;
  EXPECT_EQ(count_of(text_of(folder, crash_test::crash_file(run.pid, ".crash")), " Crashed:"), 1u);
  EXPECT_EQ(text_of(folder, "final_call.txt"), "x");
}

TEST(crash_handler, the_core_file_follows_the_reports) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("core", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  EXPECT_TRUE(run.has_file(crash_test::crash_file(run.pid, ".minicrash")));
  // The literal is split because a hex escape takes every hex digit that follows, and the E would
  // otherwise become part of it.
  EXPECT_THAT(text_of(folder, crash_test::crash_file(run.pid, ".core")), StartsWith("\x7f" "ELF"));
}

TEST(crash_handler, limited_names_use_the_last_digit_of_the_process_id) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("limited", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  // Process 4127, for example, must leave its reports under the number 7.
  const long digit = run.pid % 10;
  EXPECT_TRUE(run.has_file(crash_test::crash_file(digit, ".crash")));
  EXPECT_TRUE(run.has_file(crash_test::crash_file(digit, ".minicrash")));
  // Below 10 the whole id and its last digit give the same name, so there is no other file that
  // could be absent.
  if (run.pid >= 10) {
    EXPECT_FALSE(run.has_file(crash_test::crash_file(run.pid, ".crash")));
  }
}

TEST(crash_handler, a_removed_final_call_is_not_run) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("final_call_removed", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  EXPECT_TRUE(run.has_file(crash_test::crash_file(run.pid, ".crash")));
  EXPECT_TRUE(run.has_file(crash_test::crash_file(run.pid, ".minicrash")));
  EXPECT_FALSE(run.has_file("final_call.txt"));
}

TEST(crash_handler, a_final_call_that_faults_itself_is_not_run_again) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("final_call_faults", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  EXPECT_EQ(text_of(folder, "final_call.txt"), "x");
}

TEST(crash_handler, a_fault_freezes_every_other_thread_and_reports_its_registers) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("frozen_on_fault", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  EXPECT_EQ(text_of(folder, "threads.txt"), "frozen");
  const std::string report = text_of(folder, crash_test::crash_file(run.pid, ".crash"));
  // The main thread, the three busy ones and the crash thread at least.
  EXPECT_GE(count_of(report, "Thread "), 5u) << report;
  // This is the line a report gives for a thread whose registers were not saved, so even one means
  // a thread was missed.
  EXPECT_EQ(count_of(report, "registers unavailable"), 0u) << report;
}

TEST(crash_handler, an_abort_is_written_while_the_other_threads_run) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("running_on_abort", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  // The final call saw the tick count move during its pause, the opposite of what a fault gives.
  EXPECT_EQ(text_of(folder, "threads.txt"), "running");
  EXPECT_TRUE(run.has_file(crash_test::crash_file(run.pid, ".minicrash")));
}

TEST(crash_handler, drop_dead_runs_the_hosts_drop_dead_first_and_still_crashes) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("host_drop_dead", folder);
  EXPECT_EQ(run.end, killed) << run.errors;
  EXPECT_EQ(text_of(folder, "host.txt"), "called");
  EXPECT_TRUE(run.has_file(crash_test::crash_file(run.pid, ".crash")));
}

TEST(crash_handler, silent_terminate_ends_without_crash_files_or_final_call) {
  const std::pair<const char*, const char*> cases[] = {{"silent_normal", "exit code 0"},
                                                       {"silent_kill", "killed by signal 9"}};
  for (const auto& [scenario, end] : cases) {
    SCOPED_TRACE(scenario);
    // A new folder for each pass keeps files of the first case from being counted in the second.
    qor_test::temp_folder folder;
    const crash_test::crash_run run = crash_test::run_scenario(scenario, folder);
    EXPECT_EQ(run.end, end) << run.errors;
    // A kill by signal 9 looks just like the end of a handled crash, so only the files tell them
    // apart. The whole list cannot be expected empty, as install_handler leaves its .core files
    // there.
    EXPECT_THAT(reports_of(run), testing::IsEmpty());
    EXPECT_FALSE(run.has_file("final_call.txt"));
  }
}

TEST(crash_handler, a_fault_in_a_forked_child_ends_the_child_the_systems_way) {
  qor_test::temp_folder folder;
  const crash_test::crash_run run = crash_test::run_scenario("fault_in_fork_child", folder);
  EXPECT_EQ(run.end, "exit code 0") << run.errors;
  // Signal 11 and not 9: the default action ended the forked process, not the SIGKILL that closes
  // the crash sequence.
  EXPECT_EQ(text_of(folder, "result.txt"), "signal 11");
  EXPECT_THAT(reports_of(run), testing::IsEmpty());
  EXPECT_FALSE(run.has_file("final_call.txt"));
}

// --- in this process ---------------------------------------------------------

int forwarded_calls = 0;

TEST(crash_handler, a_bound_plugin_forwards_enable_debug_dump_to_the_host) {
  struct sigaction before = {}, after = {};
  ::sigaction(SIGSEGV, nullptr, &before);
  vopa::x_enable_debug_dump = [] { ++forwarded_calls; };
  vopa::enable_debug_dump();
  // Cleared before the checks, so that later calls in this process are no longer forwarded to the
  // lambda.
  vopa::x_enable_debug_dump = nullptr;

  EXPECT_EQ(forwarded_calls, 1);
  ::sigaction(SIGSEGV, nullptr, &after);
  // Both sigaction calls pass no new action and only read the current one, so a difference could
  // come only from the code between them.
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction) << "no handler of its own";
}

}  // namespace
