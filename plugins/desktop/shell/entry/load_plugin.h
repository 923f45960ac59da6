#pragma once

#include <cstdint>

#include "plugin_abi/init_ifc.h"

namespace desktop {

// The whole of the library's load_plugin_v4: binds the library's copy of
// the runtime to the host's table, serves "monitors" on the root state's
// "desktop" node, registers the six counters and the session plug-in type
// "desktop". 0 when the plug-in is ready; 1, with nothing registered, when
// the runtime could not be bound (also on a second call in the process,
// which the runtime refuses).
std::int32_t load_plugin(plugin_abi::init_ifc* init);

}  // namespace desktop
