#include "platform/crash/crash_signals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

namespace {

// Room for the earlier actions of the signals changed by one installation.
constexpr std::size_t max_signals = 16;

}  // namespace

int freeze_signal() noexcept {
  // SIGRTMIN is a function in glibc, which keeps the lowest real-time
  // signals for its own threads.
  return SIGRTMIN + 2;
}

bool install_signal_action(std::span<const int> signals, signal_action action,
                           const sigset_t& blocked) noexcept {
  if (signals.size() > max_signals) {
    errno = EINVAL;
    return false;
  }
  struct sigaction wanted = {};
  wanted.sa_sigaction = action;
  wanted.sa_flags = SA_SIGINFO | SA_ONSTACK;
  wanted.sa_mask = blocked;

  struct sigaction earlier[max_signals] = {};
  for (std::size_t i = 0; i < signals.size(); ++i) {
    if (::sigaction(signals[i], &wanted, &earlier[i]) == 0) continue;
    const int error = errno;
    while (i-- > 0) ::sigaction(signals[i], &earlier[i], nullptr);
    errno = error;
    return false;
  }
  return true;
}

int signal_thread(pid_t tid, int signal) noexcept {
  return ::syscall(SYS_tgkill, ::getpid(), tid, signal) == 0 ? 0 : errno;
}

pid_t current_thread_id() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void wait_for_process_end(int allowed) noexcept {
  sigset_t mask;
  sigfillset(&mask);
  if (allowed != 0) sigdelset(&mask, allowed);
  for (;;) ::sigsuspend(&mask);
}

}  // namespace platform
