/*
 * Builds one description from the kernel's processor model and the machine name and repeats it for
 * each online processor.
 */
#include "os/cpu_info.h"

#include <unistd.h>

#include <optional>

#include "base/exception.h"
#include "platform/system_names.h"

namespace vopa {

namespace {

long processors_online() { return ::sysconf(_SC_NPROCESSORS_ONLN); }

}  // namespace

std::string cpu_description(const std::string& machine, const platform::cpu_model& model) {
  std::string description = model.name.empty() ? machine : model.name;
  if (model.mhz != 0) description += " (" + std::to_string(model.mhz) + " MHz)";
  return description;
}

void cpu_info(std::vector<std::string>& descriptions) {
  const long count = processors_online();
  // sysconf reports failure as -1, which must be caught before the cast to size_t below turns it
  // into a huge count.
  if (count < 1) throw exception::function("cpu_info");

  // Either read may come back empty without ending the call: an empty machine name or a default
  // model then takes its place.
  const std::optional<platform::system_names> names = platform::read_system_names();
  const std::optional<platform::cpu_model> model = platform::read_cpuinfo();
  const std::string description =
      cpu_description(names ? names->machine : "", model.value_or(platform::cpu_model{}));
  descriptions.insert(descriptions.end(), static_cast<std::size_t>(count), description);
}

}  // namespace vopa
