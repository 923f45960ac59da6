#include "files/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "runtime/big_lock.h"

namespace vopa {

namespace {

// Held files, each with the descriptors that other objects opened on it
// while it was held (in a race with a rename, or to ask who holds it).
// Closing those would release the holder's lock, so they wait for the
// holder's release. Guarded by the big lock; never destroyed, so a lock
// released during process exit still finds it.
using held_set = std::map<file_identity, std::vector<int>>;

held_set& held_locks() {
  static held_set* const held = new held_set;
  return *held;
}

// Taking a lock fails over to a fresh attempt only when the holder released
// and deleted the file between our open and our lock; a handful of rounds
// covers any realistic run of such releases.
constexpr int max_attempts = 16;

constexpr int open_flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

struct flock whole_file_write_lock() {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  return whole;
}

// Closes fd keeping errno, so that a failed lock reports why it failed.
void close_keeping_errno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

}  // namespace

lock_file::lock_file(const std::string& path) : m_path(path) {
  big_lock_guard guard;
  for (int round = 0; round < max_attempts; ++round)
    if (take() != attempt::replaced) return;
  errno = EAGAIN;
}

lock_file::attempt lock_file::take() {
  held_set& held = held_locks();
  // Asked before opening: opening and closing a held file would drop its lock.
  if (const auto there = identity_at(m_path); there && held.count(*there)) {
    errno = EAGAIN;
    return attempt::failed;
  }

  const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | open_flags, 0664);
  if (fd < 0) return attempt::failed;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    close_keeping_errno(fd);
    return attempt::failed;
  }
  const file_identity opened{st.st_dev, st.st_ino};
  if (const auto it = held.find(opened); it != held.end()) {
    it->second.push_back(fd);  // renamed here since we looked
    errno = EAGAIN;
    return attempt::failed;
  }
  if (st.st_nlink == 0) {  // deleted since we opened it
    ::close(fd);
    return attempt::replaced;
  }
  // A second name may be a link planted to someone else's file, which we
  // would lock and empty; anything but a regular file is no lock file.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    ::close(fd);
    errno = EPERM;
    return attempt::failed;
  }

  struct flock whole = whole_file_write_lock();
  if (::fcntl(fd, F_SETLK, &whole) != 0) {
    close_keeping_errno(fd);
    return attempt::failed;
  }
  // A holder deletes the file before releasing it, so the lock may be on a
  // file that is no longer at the path; that lock excludes no one.
  if (identity_at(m_path) != opened) {
    ::close(fd);
    return attempt::replaced;
  }
  // The content means nothing; what a crashed holder left is dropped.
  (void)::ftruncate(fd, 0);
  held.emplace(opened, std::vector<int>());
  m_fd = fd;
  m_identity = opened;
  return attempt::held;
}

lock_file::~lock_file() {
  if (!locked()) return;
  big_lock_guard guard;
  // Deleted while still locked, so no one can lock this file once we let go
  // without seeing that it is gone; a file someone put in its place stays.
  if (identity_at(m_path) == m_identity) ::unlink(m_path.c_str());
  held_set& held = held_locks();
  const auto it = held.find(m_identity);
  const std::vector<int> parked = std::move(it->second);
  held.erase(it);
  ::close(m_fd);
  for (int fd : parked) ::close(fd);
}

std::string lock_file::locked_by() const {
  big_lock_guard guard;
  const std::string self = std::to_string(::getpid());
  if (locked()) return self;

  held_set& held = held_locks();
  const auto there = identity_at(m_path);
  if (!there) return "";
  if (held.count(*there)) return self;

  const int fd = ::open(m_path.c_str(), O_RDONLY | open_flags);
  if (fd < 0) return "";
  const auto opened = identity_of(fd);
  if (!opened) {
    ::close(fd);
    return "";
  }
  if (const auto it = held.find(*opened); it != held.end()) {
    it->second.push_back(fd);
    return self;
  }
  struct flock probe = whole_file_write_lock();
  std::string holder;
  // An open-file-description lock reports no process (-1): unknown.
  if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0)
    holder = std::to_string(probe.l_pid);
  ::close(fd);
  return holder;
}

void init_util_fs() { held_locks(); }

}  // namespace vopa
