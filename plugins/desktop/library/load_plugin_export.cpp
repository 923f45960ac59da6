// The desktop plug-in's entry for the main program.
#include "entry/load_plugin.h"
#include "plugin_abi/load_plugin.h"

// Called once by the host right after loading the library. No exception
// leaves it: a failure anywhere is a plug-in that did not load.
extern "C" std::int32_t load_plugin_v4(plugin_abi::init_ifc* init) {
  try {
    return desktop::load_plugin(init);
  } catch (...) {
    return 1;
  }
}
