#pragma once

#include "plugin_abi/state_ifc.h"

namespace plugin {

// The root node of the state tree, without a reference (bind a
// plugin::state to keep it); null before the plug-in host's start-up.
// The main program's only: a plug-in is handed the nodes it may use.
plugin_abi::state_ifc* get_root_state();

}  // namespace plugin
