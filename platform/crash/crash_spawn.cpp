#include "platform/crash/crash_spawn.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/child_process_state.h"

namespace platform {

namespace {

constexpr int exec_failed = 127;

}  // namespace

pid_t spawn_after_crash(const char* program, char* const argv[]) noexcept {
  // Every signal stays blocked in both processes until the child's handlers
  // are reset, so that no handler of this process runs in the child.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);

  // Shared with the child: it reports a failed exec here before it exits.
  volatile int exec_error = 0;
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int descriptor_limit = open_max < 0 || open_max > INT_MAX ? INT_MAX : static_cast<int>(open_max);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    // The child shares this process's memory until it executes: it keeps to
    // system calls and changes only its own signal table, mask and
    // descriptor table (which vfork copies).
    reset_signal_dispositions();
    close_descriptors(3, INT_MAX, descriptor_limit);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    exec_error = errno;
    ::_exit(exec_failed);
  }
  const int vfork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (pid < 0) {
    errno = vfork_error;
    return -1;
  }
  if (exec_error != 0) {
    const int error = exec_error;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = error;
    return -1;
  }
  return pid;
}

}  // namespace platform
