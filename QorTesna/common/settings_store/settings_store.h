#pragma once

#include "config/configuration.h"
#include "runtime/refc_obj.h"
#include "settings_store/connect_options_cache.h"
#include "settings_store/schema_registry.h"
#include "settings_store/settings.h"

namespace qor_tesna {

// What the settings store keeps for the whole process, made by
// settings::startup and never destroyed.
struct settings_store {
  // Rooted at the tree's root: paths are document paths.
  vopa::refc_obj<configuration_i> tree;
  schema_registry registry;
  connect_options_cache connect_options;
  // Holds the default table; registration writes the defaults through it.
  vopa::refc_obj<settings> global;
};

// The process's store; null before settings::startup.
settings_store* process_settings_store();

}  // namespace qor_tesna
