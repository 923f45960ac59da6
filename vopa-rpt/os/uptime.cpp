/*
 * Passes on the seconds since boot, turning a failed read into an exception.
 */
#include "os/uptime.h"

#include <optional>

#include "base/exception.h"
#include "platform/boot_clock.h"

namespace vopa {

long uptime() {
  const std::optional<long> seconds = platform::seconds_since_boot();
  if (!seconds) throw exception::function("uptime");
  return *seconds;
}

}  // namespace vopa
