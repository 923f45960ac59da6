#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/mapping_table.h"

namespace vopa {

// A loaded image (the executable, a shared library, the vDSO) as a crash
// report shows it: frames inside [load_address, end) are written as the
// image's path and their offset from load_address.
struct crash_image {
  std::uintptr_t load_address = 0;  // where its ELF header is mapped
  std::uintptr_t end = 0;           // end of its last executable mapping
  const char* path = "";
};

// The images among `mappings`, in address order: each run of consecutive
// mappings of one file that starts with a readable mapping at file offset 0
// and holds an executable one. At most `capacity` are written. Returns the
// number written, or -1 after writing "VopaCrashDump: Unknown ELF header
// magic: <hex>" to standard error when such a run does not start with an
// ELF header. Async-signal-safe.
ssize_t list_images(const platform::mapping_table& mappings, crash_image* out, std::size_t capacity) noexcept;

// The image holding `address`, or null.
const crash_image* find_image(const crash_image* images, std::size_t count, std::uintptr_t address) noexcept;

}  // namespace vopa
