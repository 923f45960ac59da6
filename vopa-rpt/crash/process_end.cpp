#include "crash/process_end.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/runtime_hooks.h"
#include "platform/crash/crash_signals.h"

namespace vopa {

void drop_dead() {
  if (x_drop_dead) x_drop_dead();
  if (::signal(SIGSEGV, SIG_DFL) == SIG_ERR) std::abort();
  __builtin_trap();
}

void silent_terminate(bool normal) {
  if (normal) std::exit(0);
  ::kill(::getpid(), SIGKILL);
  // The signal ends the process before kill returns to it.
  platform::wait_for_process_end(0);
}

}  // namespace vopa
