/*
 * Decides from file-system metadata and path text whether a folder or file belongs to the current
 * user and lies where it should. The checks use lstat, so a symbolic link as the last component is
 * judged as a link and refused.
 */
#include "errorreport/report_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"
#include "files/paths.h"

namespace vopa {

bool is_private_folder(const std::string& path) {
  struct stat st;
  // The mask covers all group and other bits: mode 0700 passes, 0750 does not.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

bool is_own_regular_file(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

bool lies_inside(const std::string& folder, const std::string& path) {
  if (path == folder) return true;
  // The closing slash keeps "/a/bc" from counting as inside "/a/b".
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.size() > prefix.size() && path.starts_with(prefix);
}

std::string checked_report_folder(const std::string& base, const std::string& folder) {
  struct stat st;
  // The NUL test comes before c_str(), which would cut the path short there.
  const bool usable = !folder.empty() && folder.find('\0') == std::string::npos &&
                      expand_filename(folder) == folder && lies_inside(base, folder) &&
                      ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                      st.st_uid == ::getuid();
  if (!usable) {
    exception refused = exception::function("report_folder");
    refused.stream() << ": not a folder of ours inside " << base << ": " << folder;
    throw refused;
  }
  return folder;
}

}  // namespace vopa
