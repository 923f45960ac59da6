/*
 * Answers questions about a path with a new system call each time, keeping nothing between calls.
 * The throwing queries share stat_or_throw, which puts the asking function's name into the
 * exception, while file_exists and touch report failure through their return value.
 */
#include "files/file_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"

namespace vopa {

namespace {

struct stat stat_or_throw(const std::string& path, const char* caller) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw exception::system_error_context(caller, "stat", path);
  return st;
}

}  // namespace

bool is_directory(const std::string& path) {
  return S_ISDIR(stat_or_throw(path, "is_directory").st_mode);
}

bool is_file(const std::string& path) { return S_ISREG(stat_or_throw(path, "is_file").st_mode); }

bool file_exists(const std::string& path) {
  struct stat st;
  // Any stat failure gives false, so a symbolic link whose target is missing counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

std::time_t file_mtime(const std::string& path) {
  return stat_or_throw(path, "file_mtime").st_mtime;
}

unsigned long long filesize(const std::string& path) {
  return static_cast<unsigned long long>(stat_or_throw(path, "filesize").st_size);
}

// Never blocks: a pipe without a reader fails instead of waiting for one.
int touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  return ::close(fd);
}

}  // namespace vopa
