/*
 * Asks statvfs for a volume's block counts and converts them to bytes.
 */
#include "os/disk_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include "base/exception.h"

namespace vopa {

void disk_space(unsigned long long& free, unsigned long long& total, std::string path) {
  if (path.empty()) path = ".";
  struct statvfs volume;
  if (::statvfs(path.c_str(), &volume) != 0) throw exception::function("disk_space");
  // f_bfree includes the blocks reserved for root, f_bavail leaves them out.
  const unsigned long long free_blocks = ::geteuid() == 0 ? volume.f_bfree : volume.f_bavail;
  // Counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
  free = free_blocks * volume.f_frsize;
  total = static_cast<unsigned long long>(volume.f_blocks) * volume.f_frsize;
}

}  // namespace vopa
