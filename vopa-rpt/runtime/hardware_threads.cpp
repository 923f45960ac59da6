/*
 * Asks sysconf afresh on each call; its -1 on failure becomes 1.
 */
#include "runtime/hardware_threads.h"

#include <unistd.h>

namespace vopa {

int hardware_threads() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace vopa
