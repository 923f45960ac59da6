#pragma once

#include <string>

#include "files/file_identity.h"

namespace vopa {

// One advisory fcntl write lock over a whole file, held from construction to
// destruction; a lock that was not obtained stays unobtained. The file is
// created with mode 0664 when missing and deleted on release.
//
// fcntl locks belong to the process and vanish when it closes any
// descriptor of the file, so this module keeps the set of files its objects
// hold (by device and inode, however the path is spelt): a second object for
// a held file does not hold it, and nothing here ever closes a descriptor of
// a held file before its holder releases it. Opening, locking and releasing
// run under the big lock.
//
// The constructor never throws. It fails, leaving errno set, when the file
// is held in this process (EAGAIN) or by another process (the error of
// fcntl), when path is a symbolic link (ELOOP; links are never followed),
// when the entry there is not a regular file with one name (EPERM), or when
// it cannot be opened.
class lock_file {
 public:
  explicit lock_file(const std::string& path);
  virtual ~lock_file();
  lock_file(const lock_file&) = delete;
  lock_file& operator=(const lock_file&) = delete;

  bool locked() const { return m_fd >= 0; }

  // The decimal id of the process that holds the file: this process's when
  // this or another object here holds it, else the holder fcntl reports for
  // a whole-file write lock. "" when no one holds it, the holder is unknown,
  // or the file cannot be opened for reading.
  std::string locked_by() const;

 private:
  enum class attempt { held, failed, replaced };
  attempt take();

  int m_fd = -1;
  std::string m_path;
  file_identity m_identity{};
};

// The file utilities' module initialiser: creates the empty set of held
// lock files.
void init_util_fs();

}  // namespace vopa
