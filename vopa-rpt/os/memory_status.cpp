/*
 * Combines sysconf's page figures with the kernel's memory figures; the physical total is both the
 * cap and the fallback for the available amount.
 */
#include "os/memory_status.h"

#include <unistd.h>

#include <algorithm>

#include "log/errlog.h"

namespace vopa {

namespace {

// A sysconf figure, 0 when the system does not know it.
unsigned long long system_figure(int name) {
  // An unknown figure comes back as -1, which would become a huge number if it were cast
  // unchecked.
  const long value = ::sysconf(name);
  return value > 0 ? static_cast<unsigned long long>(value) : 0;
}

}  // namespace

unsigned long long memory_available(const std::optional<platform::memory_figures>& figures,
                                    unsigned long long total) {
  if (!figures) {
    errlog("OS X Mem Stat").log(0, "Failed to get VM statistics.");
    return total;
  }
  return std::min(figures->available, total);
}

void memory_status(unsigned long long& available, unsigned long long& total,
                   unsigned long long& spare, unsigned long long& page_size) {
  page_size = system_figure(_SC_PAGESIZE);
  // Needs page_size from the line above: 2097152 pages of 4096 bytes give 8 GiB. If either figure
  // is 0, total and available are 0 too.
  total = system_figure(_SC_PHYS_PAGES) * page_size;
  spare = 0;
  available = memory_available(platform::read_meminfo(), total);
}

}  // namespace vopa
