#pragma once

namespace plugin_abi {

// Where a setting comes from, from the schema's defaults up to the running
// session's features; DefaultValue asks for any origin when reading.
enum settings_origin : int {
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
