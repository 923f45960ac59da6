/*
 * Defines the host's object counters, which start from zero with the program.
 */
#include "plugin_host/host_counters.h"

namespace qor_tesna::plugin_v4 {

vopa::live_counter g_session_program_ifc_count{0};
vopa::live_counter g_socket_trans_ifc_count{0};
vopa::live_counter g_plugin_prepare_count{0};

}  // namespace qor_tesna::plugin_v4
