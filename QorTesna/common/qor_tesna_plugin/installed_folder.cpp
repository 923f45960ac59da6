/*
 * Checks ownership and permission bits of a folder with all its ancestors, or of a single file,
 * and returns the first path that fails, or an empty text. The folder check resolves links first,
 * then walks from the folder up to the root, with a looser rule for ancestors.
 */
#include "qor_tesna_plugin/installed_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace qor_tesna {
namespace {

bool trusted_owner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// One bit is enough: mode 0775 counts as writable by others, 0755 does not.
bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A folder above the plug-in's own: a shared sticky folder of root's does
// not let others replace what lies below it.
bool trusted_ancestor(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || !trusted_owner(st)) return false;
  if (!writable_by_others(st)) return true;
  // Mode 1777 passes when root owns the folder, but fails when it is ours.
  return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

std::string untrusted_folder_path(const std::string& folder) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  // A path that cannot be resolved, such as a missing folder, is reported as it was given.
  if (!real) return folder;
  const std::string path = real.get();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trusted_owner(st) ||
      writable_by_others(st)) {
    return path;
  }
  // Every folder above, up to the root.
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    // For /opt/a/b this checks /opt/a, then /opt. The loop stops at the slash at index 0, so the
    // root gets its own check below.
    const std::string above = path.substr(0, slash);
    if (::lstat(above.c_str(), &st) != 0 || !trusted_ancestor(st)) return above;
  }
  if (::lstat("/", &st) != 0 || !trusted_ancestor(st)) return "/";
  return "";
}

std::string untrusted_file_path(const std::string& path) {
  struct stat st {};
  // Uses lstat so that a link is seen as a link and fails the regular file test.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted_owner(st) ||
      writable_by_others(st)) {
    return path;
  }
  return "";
}

}  // namespace qor_tesna
