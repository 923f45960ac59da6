/*
 * Installs two process-wide signal dispositions; repeating either call sets the same one again.
 */
#include "runtime/process_signals.h"

#include <signal.h>

namespace vopa {
namespace {

void ignore_signal(int) {}

}  // namespace

void disable_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

void disable_sigchild() {
  struct sigaction action = {};
  action.sa_handler = ignore_signal;
  // Without SA_RESTART, an exiting child could make a blocking system call fail with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace vopa
