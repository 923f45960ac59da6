#pragma once

#include <string>
#include <vector>

#include "json/element.h"
#include "plugin_abi/init_ifc.h"
#include "plugin_abi/state_ifc.h"
#include "runtime/vopa_api.h"

namespace qor_tesna::plugin_v4 {

// One session plug-in type as a library registered it.
struct registered_type {
  std::string name;
  plugin_abi::init_ifc::create_fn create;
};

// The process's init object over the root node (keeps one reference to it);
// never destroyed. api is the host runtime table handed to plug-ins.
plugin_abi::init_ifc* make_plugin_init(vopa_api_t* api, plugin_abi::state_ifc* root);

// Host-side operations; init must come from make_plugin_init.

// The registered session plug-in types in registration order: a copy taken
// under the init object's mutex.
std::vector<registered_type> registered_types(plugin_abi::init_ifc* init);

// {name: current value} of every registered counter.
qorjson::element collect_counters(plugin_abi::init_ifc* init);

// Whether a session plug-in type of exactly this name is registered.
bool plugin_type_registered(plugin_abi::init_ifc* init, const std::string& name);

// Forgets the session plug-in types whose create function and the counters
// whose address lie in the loaded module that holds address (dladdr's
// dli_fbase): what a library registered before its load_plugin_v4 failed.
void forget_module_registrations(plugin_abi::init_ifc* init, const void* address);

}  // namespace qor_tesna::plugin_v4
