#pragma once

#include <string>

#include "plugin_abi/init_ifc.h"

namespace qor_tesna::plugin_v4 {

// Publishes what a component's info function describes: its settings schema
// (to the settings store, under the init object's mutex), "versions."
// + name from the "info" object and "features." + name, the sorted names
// of the "features" object, in the root state. A null function or an empty
// packet publishes nothing; a packet that does not decode is logged
// ("failed to get plugin info") and never stops the caller.
void publish_plugin_info(plugin_abi::init_ifc* init, const std::string& name,
                         plugin_abi::init_ifc::info_fn info);

}  // namespace qor_tesna::plugin_v4
