#pragma once

#include <string>

namespace vopa {

// The whole content of the file, read through a read-only mapping. A file
// that cannot be opened or mapped throws the mapping's error (mmap_open).
std::string copy_mapped_file(const std::string& path);

}  // namespace vopa
