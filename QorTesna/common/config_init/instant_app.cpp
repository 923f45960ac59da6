/*
 * Sets a process-wide flag once, during static initialisation, from the executable's location.
 */
#include "config_init/instant_app.h"

#include "config_init/resource_folder.h"

namespace vopa {

bool instant_app = !qor_tesna::is_installed_program();

}  // namespace vopa
