#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// The time one processor has spent in each state since boot, in clock
// ticks. Guest time is already counted in user and nice.
struct cpu_times {
  unsigned long long user = 0;
  unsigned long long nice = 0;
  unsigned long long system = 0;
  unsigned long long idle = 0;
  unsigned long long iowait = 0;
  unsigned long long irq = 0;
  unsigned long long softirq = 0;
  unsigned long long steal = 0;
};

// Processor number to its times, from the "cpu<number>" lines of the text
// of /proc/stat. The total line "cpu", lines with fewer than the first four
// counters, and lines with a counter that is not a number are skipped;
// counters that an older kernel does not write stay 0.
std::map<int, cpu_times> parse_proc_stat(const std::string& text);

// The same from /proc/stat; nullopt when it cannot be read.
std::optional<std::map<int, cpu_times>> read_proc_stat();

}  // namespace platform
