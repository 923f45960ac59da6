#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace vopa {

// The log file, open for one batch of lines. The file is opened for reading
// and writing, created with mode 0600 when missing, never through a symbolic
// link and never inherited by a child process. Every failure throws
// vopa::exception in its system-error form.
class log_file {
 public:
  explicit log_file(const std::string& path);
  ~log_file();
  log_file(const log_file&) = delete;
  log_file& operator=(const log_file&) = delete;

  // Which file is open and how long it is now.
  struct status {
    dev_t device;
    ino_t inode;
    unsigned long long size;
    bool same_file(const status& other) const {
      return device == other.device && inode == other.inode;
    }
  };
  status stat() const;

  // Writes text after the current end of the file; returns the offset where
  // it starts.
  unsigned long long append(std::string_view text);
  // Writes text at offset over what is there.
  void write_at(unsigned long long offset, std::string_view text);
  // Reads up to size bytes from offset; fewer, or 0, at the end of the file.
  std::size_t read_at(unsigned long long offset, char* buffer, std::size_t size) const;
  void truncate(unsigned long long size);

 private:
  int m_fd;
};

// Serialises changes to the log file within this module, so that an import
// never lands in the middle of the writer's batch.
std::mutex& log_file_mutex();

}  // namespace vopa
