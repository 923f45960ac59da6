/*
 * Opens the null device and moves it clear of the standard descriptors.
 */
#include "process/standard_input.h"

#include <fcntl.h>

#include "process/child_launch.h"

namespace vopa {

int open_null_input() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  return above_standard_descriptors(fd);
}

}  // namespace vopa
