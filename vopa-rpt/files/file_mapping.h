#pragma once

namespace vopa {

// A file mapped into memory, shared with the file. Made by mmap_open with
// malloc and freed by mmap_close.
struct _mmap {
  int fd;
  int length;     // mapped bytes; files of up to 2^31 - 1 bytes
  void* address;  // null when length is 0
};

// Opens path with the given open(2) flags (mode 0644 when they create it)
// and maps it:
// - opened for reading only, the whole file, read-only; an empty file maps
//   nothing (length 0, address null);
// - opened for writing (write-only is widened to read-write, as a mapping
//   needs read access), length bytes, or 4 MiB for -1, readable and
//   writable; a shorter file is first extended to that length.
// Any failure closes the file and throws vopa::exception in its
// system-error form, naming "_mmap_open", the failing call and the path.
_mmap* mmap_open(const char* path, long flags, long length);

// Unmaps, sets the file's length to the mapped length (which only works
// when it was opened for writing), closes and frees. Reports nothing; null
// is ignored.
void mmap_close(_mmap* map);

}  // namespace vopa
