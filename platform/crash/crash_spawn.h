#pragma once

#include <sys/types.h>

namespace platform {

// Starts `program` with the argument vector `argv` (ending with a null
// pointer) from a process that is crashing, for the run that reports the
// crash. It uses vfork and execv, not fork: fork runs the C library's fork
// handlers and takes its locks, which a frozen thread may hold, and copies
// the whole address space of the crashed process. The new program gets
// default signal dispositions, an empty signal mask, only descriptors 0 to 2
// and this process's environment.
//
// Returns the new process's id, or -1 with errno set when it could not be
// created or its program could not be executed. Allocates nothing and is
// async-signal-safe; it may block this thread only until the program is
// executing.
pid_t spawn_after_crash(const char* program, char* const argv[]) noexcept;

}  // namespace platform
