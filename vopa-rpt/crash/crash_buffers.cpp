/*
 * Reserves one anonymous mapping and cuts it into the fixed areas the crash writers use later.
 * total_size adds up the areas, the constructor maps that much, and a carver hands them out from
 * the front; the auxiliary vector is then read into the last one. The object owns the mapping, so
 * pointers to the areas are valid only as long as it lives.
 */
#include "crash/crash_buffers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/exception.h"
#include "crash/crash_image.h"

namespace vopa {

namespace {

constexpr std::size_t paths_bytes = 4 << 20;
constexpr std::size_t chunk_bytes = 64 << 10;
// NT_FILE takes 24 bytes and a path per file mapping, NT_PRSTATUS and
// NT_FPREGSET under 900 bytes per thread.
constexpr std::size_t notes_bytes = 6 << 20;
constexpr std::size_t copy_bytes = 1 << 20;
constexpr std::size_t auxv_bytes = 4096;

// Rounds up to 64 bytes: 100 takes 128. As mmap returns a page-aligned base, each area starts on a
// 64-byte boundary.
constexpr std::size_t aligned(std::size_t size) { return (size + 63) & ~std::size_t{63}; }

// Cuts consecutive areas out of one block.
class carver {
 public:
  explicit carver(void* base) : m_at(static_cast<unsigned char*>(base)) {}
  template <class T>
  T* take(std::size_t count) {
    // No bound is checked and no constructor runs here; a fresh area holds the zero bytes of the
    // mapping.
    T* area = reinterpret_cast<T*>(m_at);
    m_at += aligned(count * sizeof(T));
    return area;
  }

 private:
  unsigned char* m_at;
};

// Must count each area the constructor takes, with the same rounding, or the last ones would run
// past the mapping.
constexpr std::size_t total_size() {
  return aligned(crash_buffers::max_mappings * sizeof(platform::mapping)) + aligned(paths_bytes) +
         aligned(chunk_bytes) + aligned(crash_buffers::max_images * sizeof(crash_image)) +
         aligned(crash_buffers::max_threads * sizeof(pid_t)) + aligned(notes_bytes) + aligned(copy_bytes) +
         aligned(auxv_bytes);
}

// The whole file, as far as it fits; 0 when it cannot be read.
std::size_t read_file(const char* path, unsigned char* out, std::size_t capacity) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t used = 0;
  while (used < capacity) {
    // A read may return less than asked for, so the loop goes on until end of file, an error or a
    // full buffer.
    const ssize_t got = read(fd, out + used, capacity - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  return used;
}

}  // namespace

crash_buffers::crash_buffers() : m_size(total_size()) {
  m_base = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m_base == MAP_FAILED) {
    m_base = nullptr;
    throw exception::system_error("crash_buffers", "mmap");
  }
  // The writers' own scratch memory has no place in a core file.
  madvise(m_base, m_size, MADV_DONTDUMP);
  carver areas(m_base);
  auto* entries = areas.take<platform::mapping>(max_mappings);
  char* paths = areas.take<char>(paths_bytes);
  char* chunk = areas.take<char>(chunk_bytes);
  m_mappings = platform::mapping_table(entries, max_mappings, paths, paths_bytes, chunk, chunk_bytes);
  m_images = areas.take<crash_image>(max_images);
  m_threads = areas.take<pid_t>(max_threads);
  m_notes = areas.take<unsigned char>(notes_bytes);
  m_notes_capacity = notes_bytes;
  m_copy = areas.take<unsigned char>(copy_bytes);
  m_copy_size = copy_bytes;
  m_auxv = areas.take<unsigned char>(auxv_bytes);
  m_auxv_size = read_file("/proc/self/auxv", m_auxv, auxv_bytes);
}

crash_buffers::~crash_buffers() {
  if (m_base != nullptr) munmap(m_base, m_size);
}

}  // namespace vopa
