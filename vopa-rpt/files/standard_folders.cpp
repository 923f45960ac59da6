/*
 * Finds the user's and the process's standard folders from environment variables, the /proc link
 * of the running program and a fixed fallback, throwing when no source gives an answer.
 */
#include "files/standard_folders.h"

#include <unistd.h>

#include "base/exception.h"
#include "files/file_queries.h"
#include "files/paths.h"
#include "platform/environment.h"

namespace vopa {

std::string user_dir() {
  for (const char* name : {"HOME", "TMPDIR"}) {
    std::string folder = platform::environment(name);
    if (!folder.empty()) return folder;
  }
  throw exception::function("_get_home_dir");
}

std::string desktop_dir() { return user_dir() + "/Desktop"; }

std::string get_exe_path() {
  char path[16384];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) throw exception::system_error("get_exe_path", "readlink");
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer may
  // hold a shortened path; 16383 bytes is the longest accepted.
  if (static_cast<std::size_t>(n) == sizeof path) throw exception::function("get_exe_path");
  return expand_filename(std::string(path, static_cast<std::size_t>(n)));
}

std::string get_temp_path() {
  std::string folder = platform::environment("TMPDIR");
  if (!folder.empty()) return folder;
  if (file_exists("/tmp") && is_directory("/tmp")) return "/tmp";
  throw exception::function("get_temp_path");
}

}  // namespace vopa
