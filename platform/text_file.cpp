/*
 * Reads a file block by block until read returns 0, collecting the bytes in a string and leaving
 * through one close.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr std::size_t max_text_file = 4u << 20;

}  // namespace

std::optional<std::string> read_text_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;

  std::string text;
  char block[8192];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the read before any data came; the same read is tried again.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (text.size() + static_cast<std::size_t>(got) > max_text_file) {
      error = EFBIG;
      break;
    }
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // The error was kept in a local because close may overwrite errno.
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  return text;
}

}  // namespace platform
