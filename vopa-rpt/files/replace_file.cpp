/*
 * Replaces a file's content by writing a temporary file in the same folder and renaming it over
 * the target. The steps run in the order create, write, commit, and the temporary file's
 * destructor cleans up whenever an exception leaves before the rename.
 */
#include "files/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/exception.h"

namespace vopa {

namespace {

// The new file while it is written: removed again unless it was renamed.
class new_file {
 public:
  explicit new_file(const std::string& beside) : m_path(beside + ".XXXXXX") {
    // Fills in the X's inside m_path itself, so the later rename, unlink and error text use the
    // real name.
    m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
    if (m_fd < 0) throw failure("mkostemp");
  }
  ~new_file() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_renamed) ::unlink(m_path.c_str());
  }
  new_file(const new_file&) = delete;
  new_file& operator=(const new_file&) = delete;

  void write(const std::string& content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
      const ssize_t n = ::write(m_fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw failure("write");
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void commit(const std::string& path) {
    if (::fsync(m_fd) != 0) throw failure("fsync");
    const int fd = m_fd;
    // Cleared before closing, so that the destructor does not close the same number again when
    // close reports an error.
    m_fd = -1;
    if (::close(fd) != 0) throw failure("close");
    if (::rename(m_path.c_str(), path.c_str()) != 0) throw failure("rename");
    m_renamed = true;
  }

 private:
  exception failure(const char* call) const {
    return exception::system_error_context("replace_file", call, m_path);
  }

  std::string m_path;
  int m_fd = -1;
  bool m_renamed = false;
};

}  // namespace

void replace_file(const std::string& path, const std::string& content) {
  new_file file(path);
  file.write(content);
  file.commit(path);
}

}  // namespace vopa
