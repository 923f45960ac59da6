#pragma once

#include <optional>
#include <string>

namespace platform {

// The memory figures of /proc/meminfo, in bytes.
struct memory_figures {
  unsigned long long total = 0;      // MemTotal
  unsigned long long available = 0;  // MemAvailable: what new work can use without swapping
};

// Reads MemTotal and MemAvailable from the text of /proc/meminfo (lines of
// "Name:   <number> kB"); nullopt when either is missing or malformed, or
// its byte count does not fit in 64 bits.
std::optional<memory_figures> parse_meminfo(const std::string& text);

// The same from /proc/meminfo; nullopt when it cannot be read or parsed.
std::optional<memory_figures> read_meminfo();

}  // namespace platform
