#include "plugin_host/root_state.h"

#include "host_hooks/host_hooks.h"

namespace plugin {

// The init object keeps the start-up's one reference to the root.
plugin_abi::state_ifc* get_root_state() {
  return plugin_abi::g_init_ifc ? plugin_abi::g_init_ifc->get_state() : nullptr;
}

}  // namespace plugin
