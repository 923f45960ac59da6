// A real fault: a forked child writes into address 0, its signal handler
// hands the saved registers to the crash writers as the crash handler does,
// and the test reads the files with addr2line, readelf and gdb.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash_dump.h"
#include "crash/crash_locations.h"
#include "crash_writer_support.h"
#include "support/test_files.h"

namespace {

constexpr int writers_succeeded = 42;

// What the child's handlers work with, prepared before the fault.
crash_test::prepared_context* g_prepared = nullptr;
const vopa::CrashLocations* g_names = nullptr;
std::atomic<int> g_parked{0};

void on_fault(int signal, siginfo_t* info, void* context) {
  vopa::crash_context& crash = *g_prepared->context;
  crash.signal_number = signal;
  crash.info = *info;
  crash.crashed_thread = gettid();
  platform::save_registers(*static_cast<const ucontext_t*>(context), crash.crashed);
  const int report = vopa::VopaCrashDump(g_names->name(vopa::CrashLocations::report),
                                         g_names->name(vopa::CrashLocations::short_report),
                                         static_cast<unsigned>(gettid()), &crash, signal, info->si_code, 0);
  const int core = vopa::VopaCoreDump(g_names->name(vopa::CrashLocations::core), &crash);
  _exit(report == 0 && core == 0 ? writers_succeeded : 1);
}

void on_save(int, siginfo_t*, void* context) {
  platform::save_registers(*static_cast<const ucontext_t*>(context), g_prepared->context->threads[0].registers);
}

// The sanitizers must not catch the write first: it is meant to fault.
[[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize("undefined")]] void crash_null_write() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

[[gnu::noinline]] void park_with_registers() {
  g_prepared->context->threads[0].tid = gettid();
  tgkill(getpid(), gettid(), SIGUSR2);
  g_parked.fetch_add(1);
  for (;;) pause();
}

[[gnu::noinline]] void park_without_registers() {
  g_parked.fetch_add(1);
  for (;;) pause();
}

void install(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(signal, &action, nullptr);
}

// The child: two more threads, one whose registers were saved and one
// without, then the fault on the main thread.
int crash_in_child(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) return 2;
  static crash_test::prepared_context prepared;
  static const vopa::CrashLocations names;
  g_prepared = &prepared;
  g_names = &names;
  prepared.context->thread_count = 1;
  // The writers promise to run on a signal stack of 64 KiB.
  static std::vector<char> signal_stack(64 << 10);
  stack_t stack{};
  stack.ss_sp = signal_stack.data();
  stack.ss_size = signal_stack.size();
  sigaltstack(&stack, nullptr);
  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int signal : {SIGSEGV, SIGUSR2}) sigaddset(&wanted, signal);
  sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
  install(SIGSEGV, on_fault);
  install(SIGUSR2, on_save);
  std::thread(park_with_registers).detach();
  std::thread(park_without_registers).detach();
  while (g_parked.load() < 2) std::this_thread::yield();
  crash_null_write();
  return 3;
}


TEST(CrashFiles, AFaultLeavesAReportAShortReportAndACore) {
  qor_test::temp_folder folder;
  const std::string errors = folder.file("errors");
  pid_t child_pid = 0;
  const int status = crash_test::in_child(errors, [&] { return crash_in_child(folder.path()); });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << qor_test::read_file(errors);
  ASSERT_EQ(WEXITSTATUS(status), writers_succeeded) << qor_test::read_file(errors);

  // The child's names: this program's, with the child's process id.
  std::string report, short_report, core;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().string();
    if (name.ends_with(".minicrash")) short_report = name;
    else if (name.ends_with(".crash")) report = name;
    else if (name.ends_with(".core")) core = name;
  }
  const std::string program = crash_test::this_program();
  const std::string base = program.substr(program.rfind('/') + 1);
  ASSERT_EQ(report.rfind(folder.file(base + "."), 0), 0u) << report;
  child_pid = std::stoi(report.substr(folder.file(base + ".").size()));
  EXPECT_EQ(report, folder.file(base + "." + std::to_string(child_pid) + ".crash"));
  EXPECT_EQ(short_report, folder.file(base + "." + std::to_string(child_pid) + ".minicrash"));
  EXPECT_EQ(core, folder.file(base + "." + std::to_string(child_pid) + ".core"));
  for (const std::string& path : {report, short_report, core}) {
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }

  // The report: the crashed main thread, the thread with saved registers,
  // the one without, then the images.
  const std::string text = qor_test::read_file(report);
  const std::vector<std::string> blocks = crash_test::blocks_of(text);
  ASSERT_EQ(blocks.size(), 4u) << text;
  EXPECT_EQ(qor_test::read_file(short_report), blocks[0]);
  EXPECT_EQ(blocks[0].rfind("Thread 0 Crashed:\n  1 - ", 0), 0u) << text;
  EXPECT_EQ(blocks[1].rfind("Thread 1:\n  1 - ", 0), 0u) << text;
  EXPECT_EQ(blocks[2], "Thread 2:\nregisters unavailable\n\n");
  EXPECT_EQ(blocks[3].rfind("Binary Images:\n", 0), 0u);
  EXPECT_NE(blocks[3].find(" " + program + "\n"), std::string::npos) << blocks[3];

  // The first frame's image and offset name the faulting function.
  const std::string& first = blocks[0];
  const std::size_t open = first.find(" ["), close = first.find("] +");
  ASSERT_NE(close, std::string::npos) << first;
  EXPECT_EQ(first.substr(open + 2, close - open - 2), program);
  char offset[32];
  std::snprintf(offset, sizeof(offset), "%#llx", std::stoull(first.substr(close + 3)));
  const std::string names = crash_test::run_tool({"/usr/bin/addr2line", "-f", "-C", "-e", program, offset});
  EXPECT_NE(names.find("crash_null_write"), std::string::npos) << names;

  // The core: two threads with registers, and gdb starts at the fault.
  const std::string notes = crash_test::run_tool({"/usr/bin/readelf", "-n", "-W", core});
  std::size_t statuses = 0;
  for (std::size_t at = 0; (at = notes.find("NT_PRSTATUS", at)) != std::string::npos; ++at) ++statuses;
  EXPECT_EQ(statuses, 2u) << notes;
  for (const char* type : {"NT_PRPSINFO", "NT_FILE", "NT_AUXV"}) EXPECT_NE(notes.find(type), std::string::npos) << type;
  const std::string trace = crash_test::run_tool({"/usr/bin/gdb", "-nx", "-batch", "-ex", "bt", program, core});
  EXPECT_NE(trace.find("signal SIGSEGV"), std::string::npos) << trace;
  EXPECT_NE(trace.find("#0  "), std::string::npos) << trace;
  EXPECT_NE(trace.substr(trace.find("#0  ")).find("crash_null_write"), std::string::npos) << trace;
}

}  // namespace
