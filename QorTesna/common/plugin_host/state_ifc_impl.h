#pragma once

#include <string>

#include "plugin_abi/state_ifc.h"
#include "runtime/live_counters.h"

namespace qor_tesna::plugin_v4 {

// Node handles of the state tree alive now ("state_ifc_count").
extern vopa::live_counter g_state_ifc_count;

// A new handle (count 0) on the node of the state tree at the document path
// root; the start-up's root handle has the empty root.
plugin_abi::state_ifc* make_state_ifc(const std::string& root);

}  // namespace qor_tesna::plugin_v4
