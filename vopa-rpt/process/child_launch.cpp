#include "process/child_launch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/child_process_state.h"
#include "process/exec_search.h"

extern char** environ;

namespace vopa {
namespace {

constexpr int child_failed = 127;

// The highest number of open descriptors the process may have.
int descriptor_limit() {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > INT_MAX) return INT_MAX;
  return static_cast<int>(limit);
}

// Everything below runs in the forked child and keeps to async-signal-safe
// calls.

// Closes everything above 2 except the descriptors to keep, which lose
// their close-on-exec flag so that the program receives them.
void close_other_descriptors(const child_plan& plan) {
  int next = 3;
  for (int keep : plan.keep_open) {
    platform::close_descriptors(next, keep - 1, plan.descriptor_limit);
    const int flags = ::fcntl(keep, F_GETFD);
    if (flags >= 0) ::fcntl(keep, F_SETFD, flags & ~FD_CLOEXEC);
    next = keep + 1;
  }
  platform::close_descriptors(next, INT_MAX, plan.descriptor_limit);
}

[[noreturn]] void run_child(const child_plan& plan) {
  platform::reset_signal_dispositions();

  if (plan.group == child_plan::grouping::detached) {
    if (::setsid() < 0) ::_exit(child_failed);
    // Unlike fork, _Fork runs no fork handlers and is async-signal-safe.
    const pid_t orphan = ::_Fork();
    if (orphan < 0) ::_exit(child_failed);
    if (orphan > 0) ::_exit(0);
  } else {
    ::setpgid(0, 0);
  }

  // dup2 clears close-on-exec on the copy; the sources are above 2, so no
  // move overwrites a source that is still needed.
  for (int target = 0; target < 3; ++target) {
    const int source = plan.standard[target];
    if (source >= 0 && source != target && ::dup2(source, target) < 0) ::_exit(child_failed);
  }
  close_other_descriptors(plan);

  for (const std::string& folder : plan.folders)
    if (::chdir(folder.c_str()) != 0) ::_exit(child_failed);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  for (const std::string& program : plan.programs) {
    ::execve(program.c_str(), plan.argv.get(), plan.envp.get());
    if (!try_next_candidate(errno)) break;
  }
  ::_exit(child_failed);
}

}  // namespace

child_plan make_child_plan(const std::string& program, const std::vector<std::string>& args) {
  child_plan plan;
  plan.programs = exec_candidates(program, ::getenv("PATH"));

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  plan.argv = string_array(std::move(argv));

  std::vector<std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) variables.emplace_back(*entry);
  plan.envp = string_array(std::move(variables));

  plan.descriptor_limit = descriptor_limit();
  return plan;
}

pid_t start_child(const child_plan& plan) {
  // All signals stay blocked across the fork, so that no handler of the
  // caller runs in the child before its dispositions are reset.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);

  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;

  // The child makes itself a group leader too; doing it here as well means
  // the group exists before anyone can try to signal it. Once the child has
  // executed, this fails harmlessly.
  if (pid > 0 && plan.group == child_plan::grouping::own_group) ::setpgid(pid, pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = fork_error;
  return pid;
}

int above_standard_descriptors(int descriptor) {
  if (descriptor > 2) return descriptor;
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return moved;
}

}  // namespace vopa
