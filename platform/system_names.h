#pragma once

#include <optional>
#include <string>

namespace platform {

// The kernel's names of this system, as uname(2) gives them and the uname
// program prints them.
struct system_names {
  std::string system;   // "-s", e.g. "Linux"
  std::string node;     // "-n", the network node name
  std::string release;  // "-r", e.g. "6.1.0-18-amd64"
  std::string version;  // "-v", e.g. "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"
  std::string machine;  // "-m", e.g. "x86_64"
};

// nullopt with errno set when uname fails.
std::optional<system_names> read_system_names();

}  // namespace platform
