/*
 * Thin wrappers over a few C library calls.
 */
#include "os/c_library_calls.h"

#include <unistd.h>

#include <cstring>

#include "base/exception.h"

namespace vopa {

int get_max_fds() { return ::getdtablesize(); }

void copy_memory(void* to, const void* from, std::size_t size) {
  // memcpy must not be given null pointers even for zero bytes, so an empty copy skips it.
  if (size != 0) std::memcpy(to, from, size);
}

void localtime(std::tm& out, std::time_t t) {
  if (!::localtime_r(&t, &out)) throw exception::function("localtime");
}

}  // namespace vopa
