/*
 * Wraps one descriptor of the log file for reading and writing at explicit offsets. append looks
 * up the end and then writes there in a separate step, so writers sharing the file have to hold
 * log_file_mutex across the call.
 */
#include "log/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/exception.h"

namespace vopa {

log_file::log_file(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
  if (m_fd < 0) {
    exception e = exception::system_error("log_file", "open");
    e.stream() << " (" << path << ")";
    throw e;
  }
}

// Runs only for a constructed object, and the constructor throws when open fails, so m_fd is valid
// here.
log_file::~log_file() { ::close(m_fd); }

log_file::status log_file::stat() const {
  struct stat st;
  if (::fstat(m_fd, &st) != 0) throw exception::system_error("log_file", "fstat");
  return {st.st_dev, st.st_ino, static_cast<unsigned long long>(st.st_size)};
}

unsigned long long log_file::append(std::string_view text) {
  const off_t end = ::lseek(m_fd, 0, SEEK_END);
  if (end < 0) throw exception::system_error("log_file", "lseek");
  write_at(static_cast<unsigned long long>(end), text);
  return static_cast<unsigned long long>(end);
}

void log_file::write_at(unsigned long long offset, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::pwrite(m_fd, text.data(), text.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw exception::system_error("log_file", "pwrite");
    }
    // pwrite may take only part of the text: if 4 of 10 bytes go in at offset 100, the next round
    // writes the other 6 at 104.
    text.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<unsigned long long>(n);
  }
}

std::size_t log_file::read_at(unsigned long long offset, char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw exception::system_error("log_file", "pread");
  }
}

void log_file::truncate(unsigned long long size) {
  if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
    throw exception::system_error("log_file", "ftruncate");
}

std::mutex& log_file_mutex() {
  // A local static is built on first use, even with several threads arriving at once, so the mutex
  // is ready for callers during static initialisation too.
  static std::mutex mutex;
  return mutex;
}

}  // namespace vopa
