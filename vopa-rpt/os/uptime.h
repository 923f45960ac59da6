#pragma once

namespace vopa {

// Seconds since the system booted. Throws the function exception "uptime"
// when the boot clock cannot be read.
long uptime();

}  // namespace vopa
