#pragma once

#include <string>

#include "os/auto_lib.h"
#include "plugin_abi/load_plugin.h"
#include "runtime/refc_obj.h"

namespace qor_tesna::plugin_v4 {

// One opened plug-in library and its entry point, held through
// vopa::refc_obj handles. The library is never unloaded, also when the last
// handle goes: the host keeps counters, functions and vtables that point into
// it.
class plugin_lib : public vopa::refc_obj_class {
 public:
  // Logs "loading <path>" (area "plugin_lib"), opens the library with every
  // symbol bound now and resolves "load_plugin_v4" without calling it.
  // Throws vopa::exception when the open or the lookup fails.
  explicit plugin_lib(const std::string& path);

  riro::auto_lib lib;
  load_plugin_v4_fn entry = nullptr;
};

}  // namespace qor_tesna::plugin_v4
