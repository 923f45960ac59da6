#pragma once

#include "runtime/live_counters.h"

namespace qor_tesna::plugin_v4 {

// The host's object counters besides the state tree's, registered with the
// init object at start-up.

// Session program interfaces alive now ("session_program_ifc_count").
extern vopa::live_counter g_session_program_ifc_count;
// Plug-in socket send ends alive now ("socket_trans_ifc_count").
extern vopa::live_counter g_socket_trans_ifc_count;
// Loading passes started since the program started ("plugin_prepare_count");
// it only grows.
extern vopa::live_counter g_plugin_prepare_count;

}  // namespace qor_tesna::plugin_v4
