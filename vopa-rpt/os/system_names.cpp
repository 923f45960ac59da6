/*
 * Answers uname-style questions from the kernel's names, with run_uname as the base for the name
 * and machine texts.
 */
#include "os/system_names.h"

#include <optional>

#include "base/exception.h"
#include "os/platform_identity.h"
#include "platform/system_names.h"

namespace vopa {

std::string run_uname(std::string option) {
  const std::optional<::platform::system_names> names = ::platform::read_system_names();
  if (names) {
    if (option == "-s") return names->system;
    if (option == "-n") return names->node;
    if (option == "-r") return names->release;
    if (option == "-v") return names->version;
    if (option == "-m") return names->machine;
  }
  // A failed read and an unknown option both end here; the option is added to the message only
  // when the names were read, which tells the two apart.
  exception failure = exception::function("run_uname");
  if (names) failure.stream() << " (option " << option << " not supported)";
  throw failure;
}

// Each part reads the names again, and a failure in one of them ends the whole call.
std::string osname() { return run_uname("-s") + " " + run_uname("-r") + ", " + run_uname("-v"); }

std::string os_arch() { return run_uname("-m"); }

std::string os_version() { return os_version_osx(); }

std::string os_flavor() { return ""; }

}  // namespace vopa
