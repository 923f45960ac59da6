/*
 * Cuts the memory mapping table into runs of neighbouring mappings of one file, turns runs that
 * hold code and start with an ELF header into images, and finds the image around an address by
 * scanning that list.
 */
#include "crash/crash_image.h"

#include <elf.h>

#include <cstring>

#include "crash/fixed_line.h"
#include "platform/crash/memory_reader.h"

namespace vopa {

namespace {

// Inode numbers repeat across devices, and mappings without a file share inode 0, so device and
// path are compared too.
bool same_file(const platform::mapping& a, const platform::mapping& b) noexcept {
  return a.inode == b.inode && a.dev_major == b.dev_major && a.dev_minor == b.dev_minor &&
         std::strcmp(a.path, b.path) == 0;
}

}  // namespace

ssize_t list_images(const platform::mapping_table& mappings, crash_image* out, std::size_t capacity) noexcept {
  std::size_t count = 0;
  for (std::size_t first = 0; first < mappings.size() && count < capacity;) {
    const platform::mapping& head = mappings[first];
    std::size_t next = first + 1;
    while (next < mappings.size() && same_file(head, mappings[next])) ++next;
    crash_image image;
    // The last executable mapping sets the end; 0 means the run holds no code.
    for (std::size_t i = first; i < next; ++i)
      if (mappings[i].executable) image.end = mappings[i].end;
    if (head.path[0] != '\0' && head.offset == 0 && head.readable && image.end != 0) {
      unsigned char magic[SELFMAG] = {};
      // A failed or short read counts as a bad header too, and one bad run gives up the whole
      // list.
      if (platform::read_own_memory(head.start, magic, sizeof(magic)) != SELFMAG ||
          std::memcmp(magic, ELFMAG, SELFMAG) != 0) {
        std::uint32_t value = 0;
        std::memcpy(&value, magic, sizeof(value));
        crash_message(fixed_line().text("VopaCrashDump: Unknown ELF header magic: ").hex(value).text("\n"));
        return -1;
      }
      image.load_address = head.start;
      // Only the pointer is kept, so the text must outlive the image.
      image.path = head.path;
      out[count++] = image;
    }
    first = next;
  }
  return static_cast<ssize_t>(count);
}

const crash_image* find_image(const crash_image* images, std::size_t count, std::uintptr_t address) noexcept {
  for (std::size_t i = 0; i < count; ++i)
    if (address >= images[i].load_address && address < images[i].end) return &images[i];
  return nullptr;
}

}  // namespace vopa
