/*
 * Copies, moves, creates and removes files and folders through direct system calls, turning
 * failures into exceptions. Both folder-creating functions go through make_folder, which reports
 * by its result and errno instead of throwing, so errno has to reach their throw unchanged.
 * copy_file keeps both files open at once and compares them before it empties the target.
 */
#include "files/file_operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "files/file_identity.h"
#include "files/owned_descriptor.h"

namespace vopa {

namespace {

constexpr std::size_t copy_block = 0x80000;

[[noreturn]] void copy_failure(const char* call, const std::string& path) {
  throw exception::system_error_context("copy_file", call, path);
}

// Writes the whole block, continuing after short writes.
bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write the rest is tried again: 300 of 1000 bytes taken leaves 700 for the next
    // round.
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// mkdir that counts an existing directory, and only a directory, as done.
// errno is set on failure.
enum class made { created, existed, failed };

made make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return made::created;
  if (errno != EEXIST) return made::failed;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return made::existed;
  // The stat above may have changed errno, so the reason mkdir gave is put back for the caller's
  // exception.
  errno = EEXIST;
  return made::failed;
}

}  // namespace

void copy_file(const std::string& from, const std::string& to) {
  owned_descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) copy_failure("open", from);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) copy_failure("fstat", from);

  // Not truncated on opening: to may be from under another name.
  owned_descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, st.st_mode & 07777));
  if (!out.valid()) copy_failure("open", to);
  // Comparing open descriptors also catches hard links and symbolic links to one file. It has to
  // come before ftruncate, which would otherwise wipe the source.
  const auto source = identity_of(in.get());
  const auto target = identity_of(out.get());
  if (!source || !target) copy_failure("fstat", to);
  if (*source == *target) {
    exception e = exception::function("copy_file");
    e.stream() << " (" << from << " and " << to << " are one file)";
    throw e;
  }
  if (::ftruncate(out.get(), 0) != 0) copy_failure("ftruncate", to);

  std::vector<char> block(copy_block);
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      copy_failure("read", from);
    }
    if (!write_all(out.get(), block.data(), static_cast<std::size_t>(n))) copy_failure("write", to);
  }
  // Closed explicitly because some file systems report a failed write only at close, and leaving
  // it to the destructor would give no chance to throw.
  if (!out.close()) copy_failure("close", to);
  if (!in.close()) copy_failure("close", from);
}

void move_file(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the check and the rename one step; a file system
  // without it (EINVAL) gets the check just before the rename.
  const auto failure = [&] {
    return exception::system_error_context("move_file", "rename", from + " -> " + to);
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL) throw failure();
  struct stat st;
  // lstat makes even a dangling symbolic link at the target count as an entry. A successful call
  // does not set errno, hence the EEXIST by hand.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    throw failure();
  }
  if (::rename(from.c_str(), to.c_str()) != 0) throw failure();
}

void create_directory(const std::string& path) {
  if (make_folder(path) == made::failed) throw exception::system_error("create_directory", "mkdir");
}

void create_directory_tree(const std::string& path, std::size_t start,
                           std::vector<std::string>* created) {
  std::vector<std::string> prefixes;
  // For path /a/b/c and start 0 the search begins at index 1 and yields /a and /a/b; the whole
  // path is added after the loop. Parents come first because mkdir creates one level only.
  for (std::size_t at = path.find('/', start + 1); at != std::string::npos;
       at = path.find('/', at + 1))
    prefixes.push_back(path.substr(0, at));
  prefixes.push_back(path);

  for (const std::string& prefix : prefixes) {
    if (prefix.empty()) continue;
    const made result = make_folder(prefix);
    // Recorded at once, so the caller still learns which folders were made when a later prefix
    // fails.
    if (result == made::created && created) created->push_back(prefix);
    if (result != made::failed) continue;
    // Logging may change errno, so the value from mkdir is kept across it for the exception.
    const int error = errno;
    errlog("create_directory_tree").log(0, format("Cannot create dir %1%", prefix));
    errno = error;
    throw exception::system_error("create_directory_tree", "mkdir");
  }
}

void remove_directory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0)
    throw exception::system_error_context("remove_directory", "rmdir", path);
}

void delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0)
    throw exception::system_error_context("delete_file", "unlink", path);
}

void delete_locked_file(const std::string& path) {
  exception e = exception::function("delete_locked_file");
  e.stream() << " (" << path << ")";
  throw e;
}

}  // namespace vopa
