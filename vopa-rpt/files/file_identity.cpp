/*
 * Reads device and inode numbers through fstat or lstat, giving nullopt on failure and leaving
 * errno for the caller to inspect.
 */
#include "files/file_identity.h"

#include <sys/stat.h>

namespace vopa {

std::optional<file_identity> identity_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return file_identity{st.st_dev, st.st_ino};
}

std::optional<file_identity> identity_at(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity{st.st_dev, st.st_ino};
}

}  // namespace vopa
