#include "conn/connection_def.h"

#include "base/exception.h"
#include "settings/config_store.h"

namespace vopa {

connection_def::connection_def(riro::StorageLocation location)
    : location(location), grid_conf("tmp") {}

std::string connection_def::get_grid_conf() const {
  if (grid_conf.empty()) throw exception::function("get_grid_conf");
  return "Grid\\" + grid_conf;
}

std::string connection_def::get_grid_setting(const std::string& name) const {
  return riro::get_config_string_ex(location, get_grid_conf() + "\\" + name, nullptr);
}

}  // namespace vopa
