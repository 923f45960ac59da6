#pragma once

#include <optional>
#include <string>

namespace platform {

// How /proc/cpuinfo describes the first processor.
struct cpu_model {
  std::string name;       // "model name", e.g. "AMD EPYC"; "" when missing
  unsigned long mhz = 0;  // "cpu MHz" in whole MHz (truncated); 0 when missing
};

// The first "model name" and "cpu MHz" of the text of /proc/cpuinfo (lines
// of "<key>\t: <value>"). Many ARM kernels write neither; a value that is
// not a number counts as missing.
cpu_model parse_cpuinfo(const std::string& text);

// The same from /proc/cpuinfo; nullopt when it cannot be read.
std::optional<cpu_model> read_cpuinfo();

}  // namespace platform
