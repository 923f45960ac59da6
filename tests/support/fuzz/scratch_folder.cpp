/*
 * Gives the process one temporary folder, held by a static object whose destructor deletes it, and
 * writes files with bare system calls. The two functions are independent: the writer takes any
 * path, and callers join it to the folder themselves.
 */
#include "support/fuzz/scratch_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qor::fuzz {

namespace {

class folder {
 public:
  // In memory where the system offers a shared-memory folder, since the
  // program's own file writing flushes every file to disk; the temporary
  // folder otherwise.
  folder() {
    for (const std::filesystem::path& base : {std::filesystem::path("/dev/shm"),
                                              std::filesystem::temp_directory_path()}) {
      std::string pattern = (base / "qor_fuzz.XXXXXX").string();
      // mkdtemp puts the chosen name into pattern in place; a base that is missing or not writable
      // just moves on to the next.
      if (::mkdtemp(pattern.data()) == nullptr) continue;
      m_path = pattern;
      return;
    }
    std::abort();
  }
  ~folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

bool write_scratch_file(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // open's mode is cut by the umask and ignored for an existing file, so the mode is set again
  // here.
  bool written = ::fchmod(fd, mode) == 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  for (std::size_t at = 0; written && at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && written;
}

const std::string& scratch_folder() {
  static const folder made;
  return made.path();
}

}  // namespace qor::fuzz
