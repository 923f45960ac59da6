#pragma once

#include "plugin_abi/init_ifc.h"
#include "runtime/rec_mutex.h"

namespace qor_tesna::plugin_v4 {

// The init object's mutex, which guards its tables; init must come from
// make_plugin_init.
vopa::rec_mutex& init_mutex(plugin_abi::init_ifc* init);

}  // namespace qor_tesna::plugin_v4
