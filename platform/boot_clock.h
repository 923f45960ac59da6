#pragma once

#include <optional>

namespace platform {

// Whole seconds since the system booted, time spent suspended included
// (CLOCK_BOOTTIME); nullopt with errno set when the clock cannot be read.
std::optional<long> seconds_since_boot();

}  // namespace platform
