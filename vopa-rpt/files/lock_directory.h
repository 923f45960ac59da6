#pragma once

#include <memory>
#include <string>

#include "files/lock_file.h"

namespace vopa {

// A folder owned through the lock file "writeacc.dat" inside it. When
// another process holds the folder, the claim moves on to numbered
// candidates: directory + name + "_1", "_2" and so on, each created first
// (with an empty name these are sibling folders such as plugins_1 next to
// plugins). An empty directory means the current folder; with an empty name
// the folder is created first. A folder this object created, or may have,
// is removed again when it is empty, after a failed candidate and at
// destruction. At most 1000 numbered candidates are tried; after that, or
// when the current folder is unknown, the object holds nothing.
//
// The constructor never throws; locked() tells whether a folder is held.
class lock_directory {
 public:
  lock_directory(std::string directory, const std::string& name);
  virtual ~lock_directory();
  lock_directory(const lock_directory&) = delete;
  lock_directory& operator=(const lock_directory&) = delete;

  bool locked() const { return m_lock && m_lock->locked(); }
  // The folder held, "" when none.
  const std::string& directory() const { return m_directory; }

  static constexpr const char* lock_name = "writeacc.dat";

 protected:
  // Holds nothing yet; for the per-instance folder, which claims its own way.
  lock_directory() = default;
  // Tries the lock file of folder; on success folder is the one held.
  bool try_folder(const std::string& folder);
  // Releases the lock file (deleting it); the object then holds nothing.
  void release();

 private:
  // try_folder, and a failed folder that this object may have created is
  // removed again when empty.
  bool claim(const std::string& folder);

  std::unique_ptr<lock_file> m_lock;
  std::string m_directory;
  bool m_created = false;
};

}  // namespace vopa
