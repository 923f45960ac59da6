/*
 * Start-up hooks with empty bodies; calling them changes nothing.
 */
#include "os/module_init.h"

namespace vopa {

void init_procmon() {}
void init_sysmon() {}
void init_util_sock() {}

}  // namespace vopa
