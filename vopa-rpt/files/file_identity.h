#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vopa {

// Which file a descriptor or a path names: two names lead to one file when
// they agree on device and inode, however the paths are spelt.
struct file_identity {
  dev_t device;
  ino_t inode;

  friend bool operator==(const file_identity& a, const file_identity& b) {
    return a.device == b.device && a.inode == b.inode;
  }
  friend bool operator<(const file_identity& a, const file_identity& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
};

// The file open on fd; none (errno set) when fstat fails.
std::optional<file_identity> identity_of(int fd);

// The entry at path itself, a symbolic link not followed; none (errno set)
// when there is no such entry.
std::optional<file_identity> identity_at(const std::string& path);

}  // namespace vopa
