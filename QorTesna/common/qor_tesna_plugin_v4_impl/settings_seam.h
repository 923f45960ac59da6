#pragma once

#include "config/configuration.h"
#include "json/element.h"
#include "runtime/refc_obj.h"

namespace qor_tesna::plugin_v4 {

// Where the plug-in host hands over to the layered settings store. Until a
// store binds them the hooks are null and the calls do nothing.
struct settings_seam {
  // Starts the store over the configuration tree rooted at root.
  void (*startup)(vopa::refc_obj<qor_tesna::configuration_i> root) = nullptr;
  // Takes the settings schema parts of a component's info element.
  void (*schema_add)(const char* owner, const qorjson::element& info) = nullptr;
};

// The process's hooks.
settings_seam& settings_hooks();

}  // namespace qor_tesna::plugin_v4
