#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "files/paths.h"
#include "files/xfile.h"

namespace vopa {

namespace {

// Names taken by other writers (or left by a crashed one) are skipped; this
// many in a row means something else is wrong.
constexpr int name_attempts = 100;

std::atomic<unsigned> name_counter{0};

// The new content while it is written: a file beside the target, removed
// again unless it has been renamed over the target.
class replacement {
 public:
  explicit replacement(const std::string& target) : m_target(target) {}
  ~replacement() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_created && !m_renamed) ::unlink(m_path.c_str());
  }
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;

  void create(std::optional<mode_t> mode) {
    // A link at the target is replaced like a missing file: what it points
    // to lends the new file nothing.
    struct stat old;
    const bool replaces = ::lstat(m_target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Keeping the old permissions starts from private ones, so the content
    // is never more widely readable than the old file, not even briefly.
    open_new(mode ? *mode : replaces ? 0600 : 0666);
    if (!replaces) return;
    // Give the file back to the old owner as rewriting it in place would.
    if (::fchown(m_fd, old.st_uid, old.st_gid) != 0) {
      // Only a privileged process may; for others the file stays theirs.
    }
    if (!mode && ::fchmod(m_fd, old.st_mode & 07777) != 0) fail("fchmod");
  }

  void write(const char* data, std::size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(m_fd, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("write");
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  // Makes the new content durable and puts it in place of the old.
  void commit() {
    if (::fsync(m_fd) != 0) fail("fsync");
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) fail("close");
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) fail("rename");
    m_renamed = true;
    sync_folder();
  }

 private:
  void open_new(mode_t mode) {
    const std::string prefix = m_target + "." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
      m_path = prefix + std::to_string(++name_counter) + ".tmp";
      m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      m_created = m_fd >= 0;
      if (m_created) return;
      if (errno != EEXIST) break;
    }
    fail("open");
  }

  // Makes the rename itself survive a power loss. Best effort: the new
  // content is in place already, and some file systems cannot sync folders.
  void sync_folder() const {
    const int folder = ::open(dirname(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    ::fsync(folder);
    ::close(folder);
  }

  [[noreturn]] void fail(const char* call) const {
    throw exception::system_error_context("put_file", call, m_target);
  }

  const std::string& m_target;
  std::string m_path;
  int m_fd = -1;
  bool m_created = false;
  bool m_renamed = false;
};

}  // namespace

void get_file(std::string& into, std::string path) {
  into.clear();
  xfile file(std::move(path), xfile::mode::read);
  while (file.read(into)) {
  }
  file.close();
}

void get_file(netbuf& into, std::string path, std::size_t block) {
  into.clear();
  xfile file(std::move(path), xfile::mode::read);
  while (file.read(into, block)) {
  }
  file.close();
}

void put_file(std::string path, const std::string& data, std::optional<mode_t> mode) {
  replacement file(path);
  file.create(mode);
  file.write(data.data(), data.size());
  file.commit();
}

void put_file(std::string path, const netbuf& data, std::optional<mode_t> mode) {
  replacement file(path);
  file.create(mode);
  for (netbuf::iterator piece(data); piece.valid(); piece.next()) {
    const char* p;
    int length;
    piece.get(p, length);
    file.write(p, static_cast<std::size_t>(length));
  }
  file.commit();
}

}  // namespace vopa
