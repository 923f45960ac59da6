/*
 * Copies a file's bytes out of a mapping that the unique_ptr closes on return, and also when
 * allocating the string throws.
 */
#include "signed/mapped_copy.h"

#include <fcntl.h>

#include <memory>

#include "files/file_mapping.h"

namespace vopa {

std::string copy_mapped_file(const std::string& path) {
  const std::unique_ptr<_mmap, void (*)(_mmap*)> map(mmap_open(path.c_str(), O_RDONLY, 0),
                                                     mmap_close);
  if (map->length == 0) return std::string();
  return std::string(static_cast<const char*>(map->address), static_cast<std::size_t>(map->length));
}

}  // namespace vopa
