/*
 * Holds the single definition of both pointers, null before any constructor runs.
 */
#include "host_hooks/host_hooks.h"

namespace plugin_abi {

init_ifc* g_init_ifc = nullptr;
const char* const* g_not_running_handlers = nullptr;

}  // namespace plugin_abi
