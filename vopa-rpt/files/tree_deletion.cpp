#include "files/tree_deletion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/exception.h"
#include "files/file_operations.h"
#include "files/file_listing.h"

namespace vopa {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entry names of the open folder, read in full before anything is
// removed so that removing cannot make the listing skip entries. Takes over
// fd; false when the folder could not be read.
bool list_entries(int fd, std::vector<std::string>& names) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  errno = 0;
  bool complete = true;
  for (const dirent* entry; (entry = ::readdir(dir)) != nullptr; errno = 0)
    if (read_dir::valid_file(entry->d_name)) names.emplace_back(entry->d_name);
  if (errno != 0) complete = false;
  ::closedir(dir);
  return complete;
}

// Removes everything inside the folder open on fd (which stays open);
// false when any entry stayed.
bool delete_contents(int fd) {
  std::vector<std::string> names;
  const int listing = ::dup(fd);
  bool all_gone = listing >= 0 && list_entries(listing, names);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      all_gone = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since fstatat is not entered.
      const int child = ::openat(fd, name.c_str(), folder_flags);
      const bool emptied = child >= 0 && delete_contents(child);
      if (child >= 0) ::close(child);
      if (!emptied || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) all_gone = false;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      all_gone = false;
    }
  }
  return all_gone;
}

exception failure(const std::string& path) {
  exception e = exception::function("delete_recursive");
  e.stream() << " (" << path << ")";
  return e;
}

}  // namespace

void delete_recursive(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw failure(path);
  if (!S_ISDIR(st.st_mode)) {
    delete_file(path);
    return;
  }

  const int fd = ::open(path.c_str(), folder_flags);
  if (fd < 0) throw failure(path);
  const bool emptied = delete_contents(fd);
  ::close(fd);
  if (::rmdir(path.c_str()) != 0)
    throw exception::system_error_context("delete_recursive", "rmdir", path);
  if (!emptied) throw failure(path);
}

}  // namespace vopa
