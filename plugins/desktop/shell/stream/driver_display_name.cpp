/*
 * Turns a driver number into its label by indexing a fixed table, with a range check before the
 * read.
 */
#include "driver_display_name.h"

#include <array>

namespace desktop {

std::string driver_display_name(std::uint32_t driver) {
  static const std::array<const char*, 8> names = {
      "Automatic",      "Polling",             "Hooks",          "Mirror Driver",
      "Code Injection", "Desktop Duplication", "Desktop Stream", "Snapshot"};
  return driver < names.size() ? names[driver] : "";
}

}  // namespace desktop
