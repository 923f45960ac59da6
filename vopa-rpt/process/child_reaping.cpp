#include "process/child_reaping.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace vopa {

long long exit_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) return -static_cast<long long>(WTERMSIG(wait_status));
  return WEXITSTATUS(wait_status);
}

pid_t wait_for_child(pid_t pid, int* wait_status, int options) {
  pid_t result;
  do result = ::waitpid(pid, wait_status, options);
  while (result < 0 && errno == EINTR);
  return result;
}

void kill_and_reap(pid_t pid) {
  int status = 0;
  if (wait_for_child(pid, &status, WNOHANG) != 0) return;  // ended and reaped, or not ours
  // Until it is reaped the child's id, and so its group id, cannot be reused.
  // The child itself is signalled as well, in case it has left its group.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  wait_for_child(pid, &status, 0);
}

}  // namespace vopa
