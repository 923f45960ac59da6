#include "platform/crash/crash_spawn.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/test_files.h"

namespace {

using testing::HasSubstr;

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits (at most 10 s) until the program is in its sleep: before that its
// dynamic loader may hold a library open on a descriptor of its own.
void wait_until_asleep(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  for (int i = 0; i < 1000; ++i) {
    const std::string call = qor_test::read_file(path);
    if (call.rfind("230 ", 0) == 0 || call.rfind("35 ", 0) == 0) return;  // (clock_)nanosleep
    ::usleep(10000);
  }
  ADD_FAILURE() << "the program never went to sleep";
}

// A field of /proc/<pid>/status, such as "SigBlk".
std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream status(qor_test::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":\t", 0) == 0) return line.substr(name.size() + 2);
  return "";
}

TEST(spawn_after_crash, the_program_starts_clean_of_the_crashed_process) {
  // What a crashed process may hand on: a blocked signal, an ignored one
  // and a descriptor without close-on-exec.
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previous), 0);
  struct sigaction ignore = {}, earlier = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &earlier);
  const int open_fd = ::open("/dev/null", O_RDONLY);

  const char* argv[] = {"/bin/sleep", "10", nullptr};
  const pid_t pid = platform::spawn_after_crash(argv[0], const_cast<char* const*>(argv));

  ::close(open_fd);
  ::sigaction(SIGUSR2, &earlier, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_GT(pid, 0) << "errno " << errno;

  // vfork returns once the program is executing, so it can be looked at.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            std::filesystem::canonical(argv[0]));
  EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
  EXPECT_EQ(status_field(pid, "SigIgn"), "0000000000000000");
  wait_until_asleep(pid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    EXPECT_LE(std::stoi(entry.path().filename().string()), 2) << entry.path() << " was handed on";

  ::kill(pid, SIGKILL);
  wait_for(pid);
}

TEST(spawn_after_crash, a_program_that_cannot_be_executed_is_a_failure) {
  const char* argv[] = {"/nonexistent/program", nullptr};
  errno = 0;
  EXPECT_EQ(platform::spawn_after_crash(argv[0], const_cast<char* const*>(argv)), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
