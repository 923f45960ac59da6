// The crash writers allocate nothing: glibc's allocation trace (mtrace, with
// libc_malloc_debug preloaded) stays empty while they write all three files.

#include <gtest/gtest.h>
#include <mcheck.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "crash/crash_dump.h"
#include "crash_writer_support.h"
#include "support/test_files.h"

namespace {

constexpr char probe_variable[] = "QOR_CRASH_PATH_PROBE";
constexpr char malloc_debug[] = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";

// The trace's lines between "= Start" and "= End": one per allocation or
// release.
std::string traced_calls(const std::string& trace) {
  std::istringstream lines(trace);
  std::string calls;
  for (std::string line; std::getline(lines, line);)
    if (line != "= Start" && line != "= End") calls += line + "\n";
  return calls;
}

// Run as a child of the test below: "<mode>:<folder>" in the environment.
// A single-threaded fork traces either the crash writers or, to show that
// the trace sees allocations at all, one malloc.
TEST(CrashPathMemoryProbe, Run) {
  const char* probe = std::getenv(probe_variable);
  if (probe == nullptr) GTEST_SKIP() << "runs only as the child of CrashPathMemory.TheWritersAllocateNothing";
  const std::string setting = probe;
  const std::string mode = setting.substr(0, setting.find(':'));
  const std::string folder = setting.substr(setting.find(':') + 1);
  crash_test::prepared_context prepared;
  prepared.context->crashed = crash_test::save_registers_here();
  const std::string report = folder + "/r.crash", brief = folder + "/r.minicrash", core = folder + "/r.core";

  const pid_t child = fork();
  if (child == 0) {
    mtrace();
    int result = 0;
    if (mode == "control") {
      void* volatile block = malloc(100);
      free(block);
    } else {
      result = vopa::VopaCrashDump(report.c_str(), brief.c_str(), static_cast<unsigned>(gettid()),
                                   prepared.context.get(), 0, 0, 0) |
               vopa::VopaCoreDump(core.c_str(), prepared.context.get());
    }
    muntrace();
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CrashPathMemory, TheWritersAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer owns malloc and must come first, so libc_malloc_debug cannot be preloaded";
#endif
  if (access(malloc_debug, R_OK) != 0) GTEST_SKIP() << malloc_debug << " is not installed";
  for (const char* mode : {"control", "writers"}) {
    SCOPED_TRACE(mode);
    qor_test::temp_folder folder;
    const std::string trace = folder.file("trace");
    crash_test::run_tool({"/usr/bin/env", std::string("LD_PRELOAD=") + malloc_debug, "MALLOC_TRACE=" + trace,
                          std::string(probe_variable) + "=" + mode + ":" + folder.path(), crash_test::this_program(),
                          "--gtest_filter=CrashPathMemoryProbe.Run"});
    const std::string text = qor_test::read_file(trace);
    ASSERT_EQ(text.rfind("= Start\n", 0), 0u) << text;
    if (std::string(mode) == "control") {
      EXPECT_NE(traced_calls(text).find(" + "), std::string::npos) << text;
    } else {
      EXPECT_EQ(traced_calls(text), "");
      EXPECT_FALSE(qor_test::read_file(folder.file("r.crash")).empty());
      EXPECT_FALSE(qor_test::read_file(folder.file("r.core")).empty());
    }
  }
}

}  // namespace
