#pragma once

#include <string>

#include "settings/storage_location.h"

namespace vopa {

// The program's handle on one relay grid: where the grid's settings live in
// the settings store. A grid's settings are kept under the key path "Grid\"
// followed by its configuration name; one setting is that path, a backslash
// and the setting's name, at the definition's location.
class connection_def {
 public:
  // A definition of the grid "tmp" at the location; callers set grid_conf
  // to the grid they mean.
  explicit connection_def(riro::StorageLocation location);
  virtual ~connection_def() = default;

  // "Grid\" followed by grid_conf. Throws vopa::exception "get_grid_conf"
  // when grid_conf is empty.
  std::string get_grid_conf() const;

  // The grid's setting name as stored, "" when it is not set. Throws as
  // get_grid_conf does.
  std::string get_grid_setting(const std::string& name) const;

  riro::StorageLocation location;
  // The grid's configuration name, one component of the key path.
  std::string grid_conf;
};

}  // namespace vopa
