#pragma once

// Helpers for the tests of the crash writers: a crash context over fresh
// buffers, registers saved the way a signal handler saves them, and the
// programs of this machine that read the files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash_buffers.h"
#include "crash/crash_context.h"
#include "platform/crash/thread_registers.h"
#include "support/child_process.h"

namespace crash_test {

// A crash context as the handler prepares it at start-up, with this thread as
// the crashed one (registers still to be filled).
struct prepared_context {
  prepared_context() : context(std::make_unique<vopa::crash_context>()) {
    context->buffers = &buffers;
    context->crashed_thread = gettid();
    context->signal_number = SIGSEGV;
    context->info.si_signo = SIGSEGV;
  }
  vopa::crash_buffers buffers;
  std::unique_ptr<vopa::crash_context> context;
};

// Registers whose back trace is the chain of fake frames given: a program
// counter, and a frame pointer at the first pair of (saved frame pointer,
// return address).
inline platform::thread_registers fake_registers(std::uintptr_t pc, const void* frame_pointer) {
  platform::thread_registers registers;
  registers.available = true;
  registers.gregs[REG_RIP] = static_cast<greg_t>(pc);
  registers.gregs[REG_RBP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(frame_pointer));
  return registers;
}

inline platform::thread_registers g_saved_here;

inline void save_in_handler(int, siginfo_t*, void* context) {
  platform::save_registers(*static_cast<const ucontext_t*>(context), g_saved_here);
}

// The registers of this thread at a signal raised inside
// save_registers_here(), saved from the handler's context as the crash
// handler saves them.
[[gnu::noinline]] inline platform::thread_registers save_registers_here() {
  struct sigaction action = {}, previous = {};
  action.sa_sigaction = save_in_handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR2, &action, &previous);
  sigset_t usr2, old;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_UNBLOCK, &usr2, &old);
  g_saved_here = platform::thread_registers{};
  tgkill(getpid(), gettid(), SIGUSR2);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGUSR2, &previous, nullptr);
  return g_saved_here;
}

// The canonical path of this test program.
inline std::string this_program() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Runs one of the binutils or gdb and returns its standard output; fails the
// test when it does not end in time or exits with an error.
inline std::string run_tool(const std::vector<std::string>& argv,
                            std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const qor_test::program_result result = qor_test::run_program(argv, limit);
  EXPECT_TRUE(result.finished) << argv[0] << " did not end";
  EXPECT_EQ(result.exit_code, 0) << argv[0] << ": " << result.errors;
  return result.output;
}

// A second thread of the process that waits until the test is done with it.
class parked_thread {
 public:
  parked_thread()
      : m_thread([this] {
          m_tid = gettid();
          while (!m_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {
    while (m_tid == 0) std::this_thread::yield();
  }
  ~parked_thread() {
    m_done = true;
    m_thread.join();
  }
  pid_t tid() const { return m_tid; }

 private:
  std::atomic<pid_t> m_tid{0};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// Runs `body` in a forked child and returns its wait status; the child's
// standard error goes to `errors_path`, and it ends with body's result as
// its exit code. A child that has not ended within `limit` is killed.
template <class Body>
int in_child(const std::string& errors_path, Body body,
             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const pid_t child = fork();
  if (child == 0) {
    const int errors = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    _exit(body());
  }
  EXPECT_GT(child, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child did not end";
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// A report cut into its blocks, each ending with its empty line.
inline std::vector<std::string> blocks_of(const std::string& text) {
  std::vector<std::string> blocks;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2)
    blocks.push_back(text.substr(start, end + 2 - start));
  return blocks;
}

}  // namespace crash_test
