/*
 * Passes this process's own id to process_vm_readv, with one range per side and both of equal
 * length.
 */
#include "platform/crash/memory_reader.h"

#include <sys/uio.h>
#include <unistd.h>

namespace platform {

ssize_t read_own_memory(std::uintptr_t address, void* out, std::size_t size) noexcept {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
}

}  // namespace platform
