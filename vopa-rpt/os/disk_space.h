#pragma once

#include <string>

namespace vopa {

// The space of the volume that holds path (the current folder when path is
// empty), in bytes: free is what an unprivileged user may still write (all
// free space for root), total the volume's size. Throws the function
// exception "disk_space" when the volume cannot be asked.
void disk_space(unsigned long long& free, unsigned long long& total, std::string path);

}  // namespace vopa
