/*
 * One clock_gettime call whose nanoseconds are dropped, so 41.9 seconds give 41.
 */
#include "platform/boot_clock.h"

#include <time.h>

namespace platform {

std::optional<long> seconds_since_boot() {
  struct timespec now;
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  return static_cast<long>(now.tv_sec);
}

}  // namespace platform
