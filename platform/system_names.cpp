/*
 * Turns one uname(2) call into owned strings, copied before the local struct goes out of scope.
 */
#include "platform/system_names.h"

#include <sys/utsname.h>

namespace platform {

std::optional<system_names> read_system_names() {
  struct utsname names;
  if (::uname(&names) != 0) return std::nullopt;
  return system_names{names.sysname, names.nodename, names.release, names.version, names.machine};
}

}  // namespace platform
