#include "platform/crash/crash_spawn.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

namespace {

constexpr int exec_failed = 127;

// Everything below runs in the vfork child, which shares this process's
// memory until it executes: it keeps to system calls and changes nothing
// but its own signal table, mask and descriptor table (which vfork copies).

void reset_signal_dispositions() noexcept {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    ::sigaction(signal, &standard, nullptr);  // the C library's own ones refuse; that is fine
  }
}

void close_descriptors_above_standard() noexcept {
  if (::close_range(3, UINT_MAX, 0) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < limit && fd <= INT_MAX; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

pid_t spawn_after_crash(const char* program, char* const argv[]) noexcept {
  // Every signal stays blocked in both processes until the child's handlers
  // are reset, so that no handler of this process runs in the child.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);

  // Shared with the child: it reports a failed exec here before it exits.
  volatile int exec_error = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    reset_signal_dispositions();
    close_descriptors_above_standard();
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
