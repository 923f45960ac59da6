#pragma once

#include <string>

namespace platform {

// The system's version as a text of numbers joined by '.', in the place of
// a product version: the VERSION_ID of the os-release text ("12",
// "22.04"), else, for systems that have none (rolling releases, testing
// branches), the kernel release ("6.1.0-18-amd64"). "" when both are empty.
std::string system_version(const std::string& os_release_text, const std::string& kernel_release);

// The same from this system's os-release file and uname.
std::string system_version();

}  // namespace platform
