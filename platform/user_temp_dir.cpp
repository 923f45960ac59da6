#include "platform/user_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"

namespace platform {

namespace {

// path when it names an existing directory (symbolic links followed: the
// user or the system chose this folder), else "" with errno set.
std::string existing_dir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return "";
  }
  return path;
}

}  // namespace

std::string user_temp_dir() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const std::string chosen = environment(name);
    if (!chosen.empty()) return existing_dir(chosen);
  }
  return private_user_dir("/tmp/qortesna-" + std::to_string(::getuid()));
}

std::string private_user_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "";

  // lstat, so that a link planted by another user is refused, not followed.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return "";
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return "";
  }
  if (st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EACCES;
    return "";
  }
  return path;
}

}  // namespace platform
