/*
 * Signal and descriptor clean-up that allocates nothing and takes its loop bounds from the caller.
 */
#include "platform/child_process_state.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

void reset_signal_dispositions() noexcept {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    // The kernel accepts no new action for these two.
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    ::sigaction(signal, &standard, nullptr);  // the C library's own ones refuse; that is fine
  }
}

void close_descriptors(int from, int to, int limit) noexcept {
  if (from > to) return;
  if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
  // limit keeps this loop short when to is as large as INT_MAX.
  for (int fd = from; fd <= to && fd < limit; ++fd) ::close(fd);
}

}  // namespace platform
