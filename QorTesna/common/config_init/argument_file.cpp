/*
 * Reads a small text file through one descriptor: the type and size checks and the reading concern
 * the same open file, even if the path is replaced meanwhile. A failure fills one of the two
 * reason fields, a success neither.
 */
#include "config_init/argument_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/owned_descriptor.h"

namespace qor_tesna {

namespace {

argument_file_text refused(const char* why) { return {std::string(), why, std::string()}; }

argument_file_text unreadable(int error) { return {std::string(), std::string(), std::strerror(error)}; }

}  // namespace

argument_file_text read_argument_file(const std::string& path) {
  const vopa::owned_descriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a link.
    if (errno == ELOOP) return refused("a symbolic link");
    return unreadable(errno);
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  if (st.st_size > static_cast<off_t>(argument_file_limit)) return refused("larger than 64 KiB");

  // The file may grow between fstat and reading: one byte more than the
  // limit tells.
  std::string text(argument_file_limit + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + have, text.size() - have);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it delivered data; the same position is tried again.
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    have += static_cast<std::size_t>(n);
  }
  // 65536 bytes pass; a 65537th, which the buffer has room for, refuses the file.
  if (have > argument_file_limit) return refused("larger than 64 KiB");
  text.resize(have);
  return {std::move(text), std::string(), std::string()};
}

}  // namespace qor_tesna
