#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// One line of /proc/<pid>/maps, with the flags that /proc/<pid>/smaps adds.
struct mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uint64_t offset = 0;  // into the mapped file
  bool readable = false;
  bool writable = false;
  bool executable = false;
  bool shared = false;
  unsigned dev_major = 0;
  unsigned dev_minor = 0;
  std::uint64_t inode = 0;
  // smaps only: excluded from core dumps (MADV_DONTDUMP, "dd").
  bool dont_dump = false;
  // smaps only: device or raw page-frame memory ("io", "pf"), which cannot
  // be read as plain memory.
  bool io = false;
  // The file, a pseudo name such as "[stack]", or "" for anonymous memory.
  const char* path = "";
};

// The mappings of this process, read into memory that the owner prepared,
// so that reading them allocates nothing and is async-signal-safe. Mappings
// beyond the entries' or the paths' room are dropped and counted in
// truncated().
class mapping_table {
 public:
  mapping_table() = default;
  // `chunk` receives the file's text piece by piece; a line longer than
  // the chunk is skipped.
  mapping_table(mapping* entries, std::size_t capacity, char* paths, std::size_t paths_capacity,
                char* chunk, std::size_t chunk_size) noexcept;

  // Replaces the table with the mappings in `file` (/proc/self/maps, or
  // /proc/self/smaps for the dump flags). Returns 0, or the errno of the
  // failed open or read (the mappings read up to then stay).
  int read(const char* file) noexcept;

  std::size_t size() const noexcept { return m_size; }
  const mapping& operator[](std::size_t index) const noexcept { return m_entries[index]; }
  const mapping* begin() const noexcept { return m_entries; }
  const mapping* end() const noexcept { return m_entries + m_size; }
  bool truncated() const noexcept { return m_truncated; }

 private:
  void add_line(const char* line, std::size_t length) noexcept;
  const char* keep_path(const char* path, std::size_t length) noexcept;

  mapping* m_entries = nullptr;
  std::size_t m_capacity = 0;
  char* m_paths = nullptr;
  std::size_t m_paths_capacity = 0;
  char* m_chunk = nullptr;
  std::size_t m_chunk_size = 0;
  std::size_t m_size = 0;
  std::size_t m_paths_used = 0;
  bool m_truncated = false;
  // The last header line was kept, so its flag lines belong to it.
  bool m_last_kept = false;
};

}  // namespace platform
