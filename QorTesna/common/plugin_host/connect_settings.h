#pragma once

#include "plugin_abi/init_ifc.h"

namespace plugin {

// Publishes the info of the built-in component "connect" (its settings
// schema of connect options); the application's start-up calls it after
// the plug-in host's. Does nothing before that start-up.
void connect_settings(plugin_abi::init_ifc::info_fn info);

}  // namespace plugin
