#pragma once

#include <cstdint>
#include <string>

namespace desktop {

// The name of a capture driver as the viewer shows it: 0 "Automatic" to
// 7 "Snapshot"; empty for any other number.
std::string driver_display_name(std::uint32_t driver);

}  // namespace desktop
