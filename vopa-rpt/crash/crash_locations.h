#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vopa {

// The names of the crash files, made once when the crash handler is
// installed so that nothing is built at crash time. Each is the base name of
// the running executable, ".", a number and an extension; the names are
// relative, so the files land in the current folder at crash time.
class CrashLocations {
 public:
  // Indexes of name(): the full process id (0 to 2), or the process id
  // modulo 10 (3 to 5).
  enum entry : std::size_t {
    report = 0,           // "<exe>.<pid>.crash"
    short_report = 1,     // "<exe>.<pid>.minicrash"
    core = 2,             // "<exe>.<pid>.core"
    limited_report = 3,   // "<exe>.<pid % 10>.crash"
    limited_short_report = 4,
    limited_core = 5,
    count = 6,
  };

  // The names for the running executable and process. Throws vopa::exception
  // "get_exe_path" when the executable's path cannot be found.
  CrashLocations();
  // The names for an executable's path and a process id.
  CrashLocations(const std::string& exe_path, pid_t pid);

  // The base name of the running executable followed by `suffix`.
  static std::string loc(const std::string& suffix);

  // One of the six names; stays valid for the object's life.
  const char* name(entry which) const noexcept { return m_names[which].c_str(); }

 private:
  std::string m_names[count];
};

}  // namespace vopa
