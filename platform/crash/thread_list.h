#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// The kernel thread ids of this process, in the order of /proc/self/task
// (the main thread first), at most `capacity` of them. Returns the number
// written, or -1 with errno set when the folder cannot be read.
// Async-signal-safe: reads the folder with getdents64 into a stack buffer.
ssize_t list_threads(pid_t* out, std::size_t capacity) noexcept;

}  // namespace platform
