#pragma once

#include <optional>

#include "platform/meminfo.h"

namespace vopa {

// The machine's memory in bytes: total is the physical memory, available
// what is not held by running work, spare is always 0 and page_size the
// size of one memory page. When the kernel's memory figures cannot be read,
// logs "Failed to get VM statistics." and reports all memory as available.
void memory_status(unsigned long long& available, unsigned long long& total,
                   unsigned long long& spare, unsigned long long& page_size);

// The available part of total given the kernel's figures: the kernel's own
// estimate, at most total; total (with the log line) when there are none.
unsigned long long memory_available(const std::optional<platform::memory_figures>& figures,
                                    unsigned long long total);

}  // namespace vopa
