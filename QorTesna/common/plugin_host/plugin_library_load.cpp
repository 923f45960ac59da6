#include "plugin_host/plugin_library_load.h"

#include <map>
#include <set>

#include "base/exception.h"
#include "base/fmt.h"
#include "json/element.h"
#include "log/errlog.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugin_lib.h"

namespace qor_tesna::plugin_v4 {

namespace {

struct library_registry {
  // Full name -> its library, while loaded (to the end of the process).
  std::map<std::string, vopa::refc_obj<plugin_lib>> loaded_libs;
  // Plug-in names with a loaded library: one version of a name at most.
  std::set<std::string> loaded_names;
  // Full names whose load_plugin_v4 failed.
  std::set<std::string> failed_libs;
};

// Never destroyed: a pass may still run while the process exits.
library_registry& registry() {
  static library_registry* r = new library_registry;
  return *r;
}

void log(const std::string& text) { vopa::errlog("plugin_lib_load").log(0, text); }

std::set<std::string> type_names(plugin_abi::init_ifc* init) {
  std::set<std::string> names;
  for (const registered_type& t : registered_types(init)) names.insert(t.name);
  return names;
}

// Drops the types and counters the library at address registered. A type's
// registration marked it "loaded" at config.plugins.<name>.status, which
// every new session's copy of the configuration would show; that mark
// turns "invalid".
void forget_registrations(plugin_abi::init_ifc* init, const void* address) {
  const std::set<std::string> before = type_names(init);
  forget_module_registrations(init, address);
  const std::set<std::string> after = type_names(init);
  plugin_abi::state_ifc* root = init->get_state();
  if (!root) return;
  qorjson::element invalid;
  invalid.make_string() = "invalid";
  for (const std::string& name : before) {
    if (after.count(name)) continue;
    const std::string key = "config.plugins." + name + ".status";
    root->state_set(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&invalid), false);
  }
}

}  // namespace

bool library_loaded(const std::string& full_name, const std::string& name) {
  const library_registry& r = registry();
  return r.loaded_libs.count(full_name) || r.loaded_names.count(name);
}

library_outcome load_plugin_library(plugin_abi::init_ifc* init, const std::string& full_name,
                                    const std::string& name, const std::string& path) {
  library_registry& r = registry();
  if (library_loaded(full_name, name)) return library_outcome::already_loaded;
  if (r.failed_libs.count(full_name)) return library_outcome::init_failed;

  vopa::refc_obj<plugin_lib> library;
  try {
    library = vopa::refc_obj<plugin_lib>(new plugin_lib(path));
  } catch (const vopa::exception& e) {
    log(vopa::format("failed to load lib: %1%", e.what()));
    return library_outcome::open_failed;
  } catch (...) {
    log("failed to load lib error:");
    return library_outcome::open_failed;
  }
  r.loaded_libs[full_name] = library;
  r.loaded_names.insert(name);

  log(vopa::format("calling init %1%", path));
  std::int32_t result = 1;
  try {
    result = library->entry(init);
  } catch (...) {
    // Plug-in code: whatever it lets out ends here.
    result = 1;
  }
  if (result != 0) {
    log("failed to init lib");
    forget_registrations(init, reinterpret_cast<const void*>(library->entry));
    r.loaded_libs.erase(full_name);
    r.loaded_names.erase(name);
    r.failed_libs.insert(full_name);
    return library_outcome::init_failed;
  }
  log("done");
  return library_outcome::loaded;
}

}  // namespace qor_tesna::plugin_v4
