/*
 * Builds the crash file names: for process 4127 running "app", entry 0 is "app.4127.crash" and
 * entry 3 is "app.7.crash".
 */
#include "crash/crash_locations.h"

#include <unistd.h>

#include "files/paths.h"
#include "files/standard_folders.h"

namespace vopa {

namespace {

// The order must match CrashLocations::entry, whose values index the names built from it.
const char* const extensions[] = {".crash", ".minicrash", ".core"};

}  // namespace

CrashLocations::CrashLocations() : CrashLocations(get_exe_path(), getpid()) {}

CrashLocations::CrashLocations(const std::string& exe_path, pid_t pid) {
  const std::string exe = basename(exe_path);
  for (std::size_t i = 0; i < 3; ++i) {
    m_names[i] = exe + "." + std::to_string(pid) + extensions[i];
    m_names[i + 3] = exe + "." + std::to_string(pid % 10) + extensions[i];
  }
}

std::string CrashLocations::loc(const std::string& suffix) { return basename(get_exe_path()) + suffix; }

}  // namespace vopa
