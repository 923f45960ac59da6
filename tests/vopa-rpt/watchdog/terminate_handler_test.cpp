#include "watchdog/terminate_handler.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/thread.h"

// Each case runs in a child process of its own (a death test re-running this
// program), because the handler can be installed once per process only.
namespace {

std::atomic<int> calls{0};
std::atomic<bool> called_on_signalling_thread{false};
std::atomic<bool> release{false};
pthread_t signalling_thread;

void count_call() {
  if (pthread_equal(pthread_self(), signalling_thread)) called_on_signalling_thread = true;
  ++calls;
  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <class Condition>
bool wait_until(Condition condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

int running_threads() { return vopa::current_thread_counts().running; }

// Installs the handler and sends the signals to this thread, `while_running`
// of them while the function runs; exits with 0 when the function ran
// exactly once and on another thread, and the terminate thread then ended.
[[noreturn]] void signal_and_exit(std::vector<int> before, std::vector<int> while_running) {
  signalling_thread = pthread_self();
  const int threads_before = running_threads();
  vopa::on_terminate(&count_call, nullptr);
  for (int signal_number : before) pthread_kill(pthread_self(), signal_number);
  if (!wait_until([] { return calls > 0; })) {
    std::fprintf(stderr, "the function was not called\n");
    _exit(2);
  }
  for (int signal_number : while_running) pthread_kill(pthread_self(), signal_number);
  release = true;
  if (!wait_until([&] { return running_threads() <= threads_before; })) {
    std::fprintf(stderr, "the terminate thread did not end\n");
    _exit(3);
  }
  if (called_on_signalling_thread) {
    std::fprintf(stderr, "the function ran inside the signal handler\n");
    _exit(4);
  }
  if (calls != 1) {
    std::fprintf(stderr, "the function ran %d times\n", calls.load());
    _exit(5);
  }
  _exit(0);
}

class TerminateHandler : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminateHandler, TwoSigtermsInARowCallTheFunctionOnce) {
  EXPECT_EXIT(signal_and_exit({SIGTERM, SIGTERM}, {}), testing::ExitedWithCode(0), "");
}

TEST_F(TerminateHandler, ASigtermWhileTheFunctionRunsWakesNobody) {
  EXPECT_EXIT(signal_and_exit({SIGTERM}, {SIGTERM, SIGHUP}), testing::ExitedWithCode(0), "");
}

TEST_F(TerminateHandler, EachTerminationSignalRunsTheFunctionOnTheTerminateThread) {
  for (int signal_number : {SIGINT, SIGHUP, SIGTERM})
    EXPECT_EXIT(signal_and_exit({signal_number}, {}), testing::ExitedWithCode(0), "")
        << "signal " << signal_number;
}

TEST_F(TerminateHandler, IsInstalledOncePerProcess) {
  const auto install_twice = [] {
    vopa::on_terminate(&count_call, nullptr);
    try {
      vopa::on_terminate(&count_call, nullptr);
    } catch (const vopa::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(0);
    }
    _exit(1);
  };
  EXPECT_EXIT(install_twice(), testing::ExitedWithCode(0), "Error in 'on_terminate'");
}

}  // namespace
