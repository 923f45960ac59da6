#include "fileparts/temporary_chunk_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "netbuf/netbuf.h"

namespace vopa {

namespace {

// Closed when the scope ends; an exception thrown before that has taken
// errno already.
struct descriptor {
  explicit descriptor(int fd) : fd(fd) {}
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int fd;
};

}  // namespace

temporary_chunk_file::temporary_chunk_file(const std::string& folder)
    : m_path(folder + "/tmp_" + std::to_string(::getpid()) + "_" +
             stringify(reinterpret_cast<const void*>(::pthread_self()))) {}

temporary_chunk_file::~temporary_chunk_file() {
  if (m_created) ::unlink(m_path.c_str());
}

void temporary_chunk_file::write(const netbuf& bytes) {
  // A file left at the name by an earlier run of this process id and thread
  // goes first; O_EXCL then makes sure the file written is a new one and
  // not a link into some other place.
  ::unlink(m_path.c_str());
  descriptor file(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.fd < 0) fail("open", m_path);
  m_created = true;
  for (netbuf::iterator piece(bytes); piece.valid(); piece.next()) {
    const char* data;
    int length;
    piece.get(data, length);
    while (length > 0) {
      const ssize_t n = ::write(file.fd, data, static_cast<std::size_t>(length));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("write", m_path);
      data += n;
      length -= static_cast<int>(n);
    }
  }
  // No fsync: a cached chunk is checked against the MD5 in its name each
  // time it is used, so one that a crash left short is never used; it is
  // removed then and comes with the next download again. A disk flush per
  // 64 KiB chunk would cost more than the whole download otherwise.
  if (::close(std::exchange(file.fd, -1)) != 0) fail("close", m_path);
}

void temporary_chunk_file::move_to(const std::string& target) {
  if (::rename(m_path.c_str(), target.c_str()) != 0) fail("rename", target);
  m_created = false;
}

void temporary_chunk_file::fail(const char* call, const std::string& path) const {
  throw exception::system_error_context("temporary_chunk_file", call, path);
}

}  // namespace vopa
