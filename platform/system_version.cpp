/*
 * Chooses one version text: the two-argument overload decides from its arguments alone, and the
 * other feeds it this system's values.
 */
#include "platform/system_version.h"

#include <optional>

#include "platform/os_release.h"
#include "platform/system_names.h"

namespace platform {

std::string system_version(const std::string& os_release_text, const std::string& kernel_release) {
  const std::string version_id = os_release_field(os_release_text, "VERSION_ID");
  return version_id.empty() ? kernel_release : version_id;
}

std::string system_version() {
  const std::optional<system_names> names = read_system_names();
  // A failed uname counts as an empty kernel release.
  return system_version(read_os_release(), names ? names->release : "");
}

}  // namespace platform
