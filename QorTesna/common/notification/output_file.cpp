#include "notification/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/exception.h"

namespace qor_tesna {

namespace {

// No O_TRUNC: only a file found to be regular is emptied, so a device is
// never truncated. O_NOCTTY: a terminal named here never becomes ours.
constexpr int open_flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

[[noreturn]] void fail(const char* function, const std::string& path) {
  throw vopa::exception::system_error_context("open_output_file", function, path);
}

bool is_fifo_entry(const std::string& path) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0 && S_ISFIFO(entry.st_mode);
}

// O_NONBLOCK keeps the first attempt from hanging in a device's open and
// tells a FIFO without a reader (ENXIO) apart; only such a FIFO is opened
// again, waiting for the launcher to open its end.
int open_descriptor(const std::string& path) {
  const int fd = ::open(path.c_str(), open_flags | O_NONBLOCK, 0600);
  if (fd >= 0 || errno != ENXIO) return fd;
  if (!is_fifo_entry(path)) {
    errno = ENXIO;
    return -1;
  }
  return ::open(path.c_str(), open_flags, 0600);
}

}  // namespace

output_file::~output_file() {
  if (m_fd >= 0) ::close(m_fd);
}

output_file::output_file(output_file&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_fifo(other.m_fifo) {}

output_file& output_file::operator=(output_file&& other) noexcept {
  output_file taken(std::move(other));
  std::swap(m_fd, taken.m_fd);
  std::swap(m_fifo, taken.m_fifo);
  return *this;
}

bool output_file::write_all(std::string_view text, long long offset) {
  if (m_fd < 0) return false;
  while (!text.empty()) {
    const ssize_t written = offset < 0 ? ::write(m_fd, text.data(), text.size())
                                       : ::pwrite(m_fd, text.data(), text.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
    if (offset >= 0) offset += written;
  }
  return true;
}

bool output_file::write(std::string_view text) { return write_all(text, -1); }

bool output_file::rewrite(std::string_view text) {
  if (m_fifo) return write_all(text, -1);
  return write_all(text, 0) && ::ftruncate(m_fd, static_cast<off_t>(text.size())) == 0;
}

output_file open_output_file(const std::string& path) {
  const int fd = open_descriptor(path);
  if (fd < 0) fail("open", path);
  output_file file(fd, false);

  struct stat opened {};
  if (::fstat(fd, &opened) != 0) fail("fstat", path);
  if (S_ISFIFO(opened.st_mode)) {
    file.m_fifo = true;
  } else if (!S_ISREG(opened.st_mode)) {
    throw vopa::exception::system_error("open_output_file", "fstat",
                                        "[" + path + "] neither a regular file nor a FIFO");
  } else if (::ftruncate(fd, 0) != 0) {
    fail("ftruncate", path);
  }

  // Writes block as usual: a line for a slow reader waits, it is not lost.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) fail("fcntl", path);
  return file;
}

}  // namespace qor_tesna
