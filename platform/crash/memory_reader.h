#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Copies `size` bytes at `address` of this process into `out` through the
// kernel (process_vm_readv), so an unmapped or unreadable address fails with
// EFAULT instead of faulting. Returns the bytes copied, which are fewer than
// `size` when the range runs into an unreadable page, or -1 with errno set.
// Async-signal-safe.
ssize_t read_own_memory(std::uintptr_t address, void* out, std::size_t size) noexcept;

}  // namespace platform
