/*
 * Maps a file into memory and undoes it again. mmap_open adjusts the open flags, lets
 * mapped_length choose the size and extend the file if needed, then maps it and hands back a
 * malloc'd record. That record must go to mmap_close once, which unmaps, sets the file length,
 * closes and frees.
 */
#include "files/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "base/exception.h"

namespace vopa {

namespace {

constexpr long default_write_length = 0x400000;

exception failure(const char* call, const std::string& path) {
  return exception::system_error_context("_mmap_open", call, path);
}

exception out_of_range(const char* call, const std::string& path, long long length) {
  return exception::system_error("_mmap_open", call,
                                 "[" + path + "] " + std::to_string(length) +
                                     " bytes cannot be mapped");
}

// How many bytes to map of the open file, extending it where a writable
// mapping reaches past its end.
int mapped_length(int fd, bool writing, long length, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw failure("fstat", path);
  if (!writing) {
    if (st.st_size > INT_MAX) throw out_of_range("fstat", path, st.st_size);
    return static_cast<int>(st.st_size);
  }
  const long wanted = length == -1 ? default_write_length : length;
  if (wanted < 0 || wanted > INT_MAX) throw out_of_range("mmap", path, wanted);
  // A single byte written at the last position extends the file: for wanted 4096 it goes to offset
  // 4095. Without it, touching mapped pages past the end of the file would raise SIGBUS. With
  // wanted 0 nothing is written.
  if (st.st_size < wanted && ::pwrite(fd, "", 1, wanted - 1) != 1) throw failure("pwrite", path);
  return static_cast<int>(wanted);
}

}  // namespace

_mmap* mmap_open(const char* path, long flags, long length) {
  const std::string name = path ? path : "";
  int open_flags = static_cast<int>(flags);
  // Only the access mode changes: O_WRONLY | O_CREAT becomes O_RDWR | O_CREAT.
  if ((open_flags & O_ACCMODE) == O_WRONLY) open_flags = (open_flags & ~O_ACCMODE) | O_RDWR;
  const bool writing = (open_flags & O_ACCMODE) != O_RDONLY;

  const int fd = ::open(path, open_flags | O_CLOEXEC, 0644);
  if (fd < 0) throw failure("open", name);
  void* address = nullptr;
  int length_mapped = 0;
  try {
    length_mapped = mapped_length(fd, writing, length, name);
    // mmap refuses a length of 0: an empty file maps to nothing.
    if (length_mapped > 0) {
      const int protection = writing ? PROT_READ | PROT_WRITE : PROT_READ;
      address = ::mmap(nullptr, static_cast<std::size_t>(length_mapped), protection, MAP_SHARED,
                       fd, 0);
      if (address == MAP_FAILED) {
        // MAP_FAILED is not null, so it is cleared here to keep the handler below from unmapping
        // it.
        address = nullptr;
        throw failure("mmap", name);
      }
    }
    auto* map = static_cast<_mmap*>(std::malloc(sizeof(_mmap)));
    if (!map) {
      errno = ENOMEM;
      throw failure("malloc", name);
    }
    *map = _mmap{fd, length_mapped, address};
    return map;
  } catch (...) {
    if (address) ::munmap(address, static_cast<std::size_t>(length_mapped));
    ::close(fd);
    throw;
  }
}

void mmap_close(_mmap* map) {
  if (!map) return;
  if (map->address) ::munmap(map->address, static_cast<std::size_t>(map->length));
  // Needs the descriptor, so it precedes the close. A longer file loses what lay past the mapping:
  // 10 MiB opened for writing with length -1 ends at 4 MiB.
  if (::ftruncate(map->fd, map->length) != 0) {
    // A descriptor opened for reading only refuses, as it should.
  }
  ::close(map->fd);
  std::free(map);
}

}  // namespace vopa
