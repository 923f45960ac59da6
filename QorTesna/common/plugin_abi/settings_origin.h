#pragma once

#include <cstdint>

namespace plugin_abi {

// Where a setting comes from, from the schema's defaults up to the running
// session; the numbers cross module boundaries. DefaultValue asks for any
// origin when reading.
enum settings_origin : std::int32_t {
  DefaultValue = -1,
  Binary = 0,
  ConfigurationIni = 1,
  GridUser = 2,
  GridSession = 3,
  RegistryLocalMachine = 4,
  RegistryCurrentUser = 5,
  CommandLine = 6,
  RunningSession = 7,
  FeaturesSession = 8,
};

}  // namespace plugin_abi
