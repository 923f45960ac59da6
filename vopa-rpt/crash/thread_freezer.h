#pragma once

#include "crash/crash_context.h"

namespace vopa {

// Freezes the other threads of a crashing process so that the crash files
// see a still process. Each thread gets the reserved freeze signal; its
// handler saves the thread's registers into the crash context, reports
// through a pipe and then waits, with every signal blocked, for the end of
// the process.

// Installs the freeze signal's handler and makes the report pipe, once at
// start-up. False (errno set) when either fails.
bool install_thread_freezer() noexcept;

// Freezes every thread but the calling one and context.crashed_thread and
// fills context.threads and context.thread_count: the calling thread's own
// registers first, then one entry per frozen thread. A thread that has not
// reported within freeze_timeout_ms (its signal blocked, or gone) is left
// without registers. Threads started meanwhile are caught by listing the
// threads again until a pass finds no new one. Call once, on the crash path:
// it allocates nothing and takes no lock.
void freeze_other_threads(crash_context& context) noexcept;

constexpr int freeze_timeout_ms = 1000;

}  // namespace vopa
